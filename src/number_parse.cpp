#include "number_parse.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cfenv>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARNEX_VECTOR_ROWS 1
#include <immintrin.h>
#else
#define VARNEX_VECTOR_ROWS 0
#endif

namespace varnex {

namespace {

unsigned digit_value(char c) noexcept { return static_cast<unsigned>(c - '0'); }

// The powers of ten that a double holds exactly: 10^k = 5^k * 2^k is exact
// while 5^k fits in 53 bits, which holds up to 5^22.
constexpr double kExactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPowerOfTen = 22;
// Every integer up to 2^53 is exact in a double's 53-bit significand.
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;

// Clinger's fast path (W. D. Clinger, "How to Read Floating Point Numbers
// Accurately", 1990; fast_float's parse_number.h takes the same shortcut):
// the number is w * 10^exponent10 with the integer w at most 2^53 and
// |exponent10| at most 22, so w and 10^|exponent10| are both exact doubles,
// and IEEE multiplication and division round their exact result once. In
// round-to-nearest that one rounding is the correctly rounded value that
// strtod returns, bit for bit. Proved against strtod by the ParseRowNumber
// tests MatchesStrtodOnRandomTexts and MatchesStrtodAtTheLimitsOfADouble
// (2^53 + 1 and 10^22 at the edges of the precondition, 10^23 past it).
double clinger_fast_path(double w, int exponent10) noexcept {
  assert(w >= 0 && w <= static_cast<double>(kMaxExactInteger));
  assert(exponent10 >= -kMaxExactPowerOfTen &&
         exponent10 <= kMaxExactPowerOfTen);
  assert(std::fegetround() == FE_TONEAREST);
  return exponent10 < 0 ? w / kExactPowersOfTen[-exponent10]
                        : w * kExactPowersOfTen[exponent10];
}

// Decimal exponents are counted up to here and no further: far beyond any
// that leaves a finite non-zero double, and safe from int overflow. Only the
// fast path uses the count; the general conversion reads the text itself.
constexpr int kExponentSaturation = 100000;

// Eight bytes as one integer, the first byte lowest, on any byte order.
std::uint64_t load_eight(const char* p) noexcept {
  std::uint64_t word;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    word = 0;
    for (int k = 7; k >= 0; --k)
      word = word << 8 | static_cast<unsigned char>(p[k]);
  }
  return word;
}

// Eight digits at a time is SWAR (SIMD within a register): the eight bytes
// are lanes of one 64-bit word, tested and combined by plain integer
// arithmetic on all lanes at once. The technique as used here comes from the
// fast_float and simdjson parsers, after Wojciech Muła's and Daniel Lemire's
// write-ups on parsing eight digits with a few multiplications. It is exact
// because no lane ever carries into its neighbour, as each step below shows.
// Proved against strtod by ParseRowNumber.MatchesStrtodOnRandomTexts (digit
// runs of every length around the eight-byte steps, cut at every end) and
// SyntaxOfADataRowNumber.

// True when all eight bytes of a load_eight word are '0' to '9': each byte
// must have the high nibble 3, and adding 6 must keep it 3 (a byte of 0xFA
// or more, which could carry into the next, fails the first test itself).
bool eight_digits(std::uint64_t word) noexcept {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
  return ((word & kHigh) | (((word + 0x0606060606060606u) & kHigh) >> 4)) ==
         0x3333333333333333u;
}

// Eight digit values (0 to 9, one per byte of a load_eight word) as one
// number, the first byte the most significant digit: pairs, then
// quadruples, then the whole, each step a multiply-add on all lanes at once.
// No step carries between lanes: a pair 10 * d + d' is at most 99 in its
// byte; the last step multiplies the pairs in bytes 0 and 4 by 10^6 and 10^2
// and those in bytes 2 and 6 by 10^4 and 1, all landing in the high 32 bits,
// whose sum is at most 99,999,999 < 2^32, while the low half holds at most
// 99 * 100 + 99 and so carries nothing up.
std::uint32_t eight_digit_number(std::uint64_t values) noexcept {
  values = values * 10 + (values >> 8);
  values =
      ((values & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32)) +
       ((values >> 16) & 0x000000FF000000FFu) *
           (1 + (std::uint64_t{10000} << 32))) >>
      32;
  return static_cast<std::uint32_t>(values);
}

// Appends the digits at p (up to `end`) to w and returns the position after
// them; eight at a time while eight bytes remain. w wraps once more than 19
// digits come, which the caller sees from the count and then ignores w.
const char* read_digits(const char* p, const char* end,
                        std::uint64_t& w) noexcept {
  while (end - p >= 8) {
    const std::uint64_t word = load_eight(p);
    if (!eight_digits(word)) break;
    w = w * 100000000u + eight_digit_number(word - 0x3030303030303030u);
    p += 8;
  }
  while (p < end && is_c_digit(*p)) w = w * 10 + digit_value(*p++);
  return p;
}

// The shape the recorder writes every number in, "%e": an optional sign, one
// digit, a point, six digits, "e" or "E", a sign and two digits, with no
// digit after it (another digit would extend the exponent; nothing else can
// continue the number). Read with fixed-offset tests; when the text has this
// shape and the power of ten is exact, stores the value in *dest and returns
// the position after the number, otherwise returns nullptr and leaves *dest
// for the general conversion.
const char* parse_recorder_shape(const char* p, const char* end,
                                 double* dest) noexcept {
  constexpr std::ptrdiff_t kLength = 12;  // "d.dddddde+dd"
  if (end - p < kLength) return nullptr;
  const bool negative = *p == '-';
  if (negative || *p == '+') {
    ++p;
    if (end - p < kLength) return nullptr;
  }
  // The shape test is SWAR too (see eight_digits).
  // "d.dddddd" xor "0.000000" leaves the digit values 0 to 9 in the digits'
  // bytes and 0 in the point's exactly when the text has that shape: adding
  // 0x76 to a byte (0x7F to the point's) keeps its top bit clear only for
  // those values, and a byte whose top bit is set already, the only kind
  // whose sum could carry into the next, fails by itself. Proved by the
  // ParseRowNumber tests RecorderShapeAndItsNearMissesMatchStrtod and
  // RecorderShapeWithOneByteChangedOrCutMatchesStrtod (every byte of the
  // shape replaced by its neighbours in the character set, and every cut).
  const std::uint64_t head = load_eight(p) ^ 0x3030303030302E30u;
  if (((head + 0x7676767676767F76u) | head) & 0x8080808080808080u)
    return nullptr;
  if ((p[8] | 0x20) != 'e' || (p[9] != '-' && p[9] != '+') ||
      !is_c_digit(p[10]) || !is_c_digit(p[11]) ||
      (end - p > kLength && is_c_digit(p[kLength]))) {
    return nullptr;
  }
  const int exponent =
      static_cast<int>(digit_value(p[10]) * 10 + digit_value(p[11]));
  const int exponent10 = (p[9] == '-' ? -exponent : exponent) - 6;
  if (exponent10 < -kMaxExactPowerOfTen || exponent10 > kMaxExactPowerOfTen)
    return nullptr;
  // Read as the eight digits "d0dddddd", the leading digit counts 10^7
  // where it means 10^6. Seven digits are far below 2^53 and the power was
  // checked above: Clinger's fast path applies.
  const auto lead = static_cast<std::uint32_t>(head & 0xFF);
  const std::uint32_t seven_digits = eight_digit_number(head) - lead * 9000000u;
  const double value =
      clinger_fast_path(static_cast<double>(seven_digits), exponent10);
  *dest = negative ? -value : value;
  return p + kLength;
}

// Any number of the data-row syntax; see parse_row_number. Kept out of line
// so that the recorder's shape pays for none of its registers or frame.
[[gnu::noinline]] const char* parse_general_number(const char* p,
                                                   const char* end,
                                                   double* dest) noexcept {
  bool negative = false;
  p = skip_space_and_sign(p, end, negative);
  const char* digits_start = p;

  // The number is w * 10^exponent10 with w its digits read as one integer.
  // Up to 19 digits (leading zeros included) w is exact; longer digit
  // strings take the general conversion below, which ignores w.
  std::uint64_t w = 0;
  const char* int_start = p;
  p = read_digits(p, end, w);
  std::ptrdiff_t digit_count = p - int_start;
  int exponent10 = 0;
  if (p < end && *p == '.') {
    const char* fraction_start = ++p;
    p = read_digits(p, end, w);
    const std::ptrdiff_t fraction_digits = p - fraction_start;
    digit_count += fraction_digits;
    exponent10 = -static_cast<int>(
        std::min<std::ptrdiff_t>(fraction_digits, kExponentSaturation));
  }
  if (digit_count == 0) return nullptr;
  const bool too_many_digits = digit_count > 19;

  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      ++q;
    }
    if (q < end && is_c_digit(*q)) {
      int exponent = 0;
      while (q < end && is_c_digit(*q)) {
        if (exponent < kExponentSaturation)
          exponent = exponent * 10 + static_cast<int>(digit_value(*q));
        ++q;
      }
      exponent10 += exponent_negative ? -exponent : exponent;
      p = q;
    }
  }

  double value;
  if (!too_many_digits && w == 0) {
    value = 0.0;
  } else if (!too_many_digits && w <= kMaxExactInteger &&
             exponent10 >= -kMaxExactPowerOfTen &&
             exponent10 <= kMaxExactPowerOfTen) {
    value = clinger_fast_path(static_cast<double>(w), exponent10);
  } else {
    value = 0.0;
    auto res =
        std::from_chars(digits_start, p, value, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != p) {
      // from_chars stores nothing for results beyond the range of a double;
      // strtod gives the infinity, subnormal or zero that such a number
      // rounds to. It needs a terminated copy.
      std::string copy(digits_start, p);
      value = std::strtod(copy.c_str(), nullptr);
    }
  }
  *dest = negative ? -value : value;
  return p;
}

}  // namespace

const char* parse_row_number(const char* p, const char* end,
                             double* dest) noexcept {
  if (const char* after = parse_recorder_shape(p, end, dest)) return after;
  return parse_general_number(p, end, dest);
}

const char* parse_recorder_row(const char* p, const char* end,
                               double values[4]) noexcept {
  for (int k = 0; k < 4; ++k) {
    p = parse_recorder_shape(p, end, &values[k]);
    // The marker, four bytes before the number's end, must be a lower-case
    // "e": a row whose markers are all "E" is not a sample at all, and one
    // that mixes the two is left to the one-line path, which decides.
    if (p == nullptr || p == end || p[-4] != 'e') return nullptr;
    if (k < 3) {
      if (*p != ',') return nullptr;
      ++p;
    }
  }
  if (*p == '\n') return p + 1;
  if (*p == '\r' && end - p >= 2 && p[1] == '\n') return p + 2;
  return nullptr;
}

#if VARNEX_VECTOR_ROWS

namespace {

// The positions of the byte c among the 64 bytes lo and hi, one bit each,
// the first byte lowest.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t byte_positions(
    __m256i lo, __m256i hi, char c) noexcept {
  const __m256i wanted = _mm256_set1_epi8(c);
  const auto low = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, wanted)));
  const auto high = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, wanted)));
  return std::uint64_t{high} << 32 | low;
}

// Two numbers' 16 bytes from their first digit on ("d.dddddde+dd" and what
// follows), each in its own half of a register.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i two_numbers(
    const char* first, const char* second) noexcept {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

// True when both numbers of two_numbers have the shape "d.dddddde" (a
// lower-case marker only, as parse_recorder_row takes them), then any byte,
// then two digits. Each byte is xor-ed with what it must be: a digit's byte
// becomes its value 0 to 9 exactly when it is '0' to '9' (the high nibble
// must have been 3), a fixed byte becomes 0 exactly when it matches, and
// the unsigned maximum with the limit leaves the limit only then.
[[gnu::target("avx2"), gnu::always_inline]] inline bool numbers_shaped(
    __m256i numbers) noexcept {
  constexpr char kAny = static_cast<char>(0xFF);
  const __m256i pattern = _mm256_setr_epi8(
      '0', '.', '0', '0', '0', '0', '0', '0', 'e', 0, '0', '0', 0, 0, 0, 0,  //
      '0', '.', '0', '0', '0', '0', '0', '0', 'e', 0, '0', '0', 0, 0, 0, 0);
  const __m256i limit = _mm256_setr_epi8(
      9, 0, 9, 9, 9, 9, 9, 9, 0, kAny, 9, 9, kAny, kAny, kAny, kAny,  //
      9, 0, 9, 9, 9, 9, 9, 9, 0, kAny, 9, 9, kAny, kAny, kAny, kAny);
  const __m256i differences = _mm256_xor_si256(numbers, pattern);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(
             _mm256_max_epu8(differences, limit), limit)) == -1;
}

// Each number of two_numbers as the 32-bit lanes [d*100 + dd, dddd, ee, 0]
// of its 128-bit half: maddubs pairs neighbouring digit values into 0..99
// (the point, the "e" and the sign weigh 0), madd joins those pairs (at
// most 999 and 9,999; the exponent 1 * ee).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i digit_groups(
    __m256i numbers) noexcept {
  const __m256i pair_weights =
      _mm256_setr_epi8(1, 0, 10, 1, 10, 1, 10, 1, 0, 0, 10, 1, 0, 0, 0, 0,  //
                       1, 0, 10, 1, 10, 1, 10, 1, 0, 0, 10, 1, 0, 0, 0, 0);
  const __m256i group_weights =
      _mm256_setr_epi16(100, 1, 100, 1, 0, 1, 0, 0, 100, 1, 100, 1, 0, 1, 0, 0);
  return _mm256_madd_epi16(
      _mm256_maddubs_epi16(_mm256_sub_epi8(numbers, _mm256_set1_epi8('0')),
                           pair_weights),
      group_weights);
}

// The seven-digit integers ("d.dddddd" without its point) and the
// exponents' magnitudes of the four numbers of n01 and n23, as the 32-bit
// lanes [m0 e0 m2 e2 | m1 e1 m3 e3]: packs takes digit_groups' lanes of
// both to 16 bits (nothing saturates) and a madd gives
// d*10^6 + dd*10^4 + dddd.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i digits_of(
    __m256i n01, __m256i n23) noexcept {
  const __m256i whole_weights = _mm256_setr_epi16(
      10000, 1, 1, 0, 10000, 1, 1, 0, 10000, 1, 1, 0, 10000, 1, 1, 0);
  // After packs: [A0 B0 E0 0 A2 B2 E2 0 | A1 B1 E1 0 A3 B3 E3 0].
  return _mm256_madd_epi16(
      _mm256_packs_epi32(digit_groups(n01), digit_groups(n23)), whole_weights);
}

// The bytes of two_numbers equal to c, one bit each.
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned bytes_equal(
    __m256i numbers, char c) noexcept {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(numbers, _mm256_set1_epi8(c))));
}

// The four values of a row from the lanes [m0 m1 m2 m3 | e0 e1 e2 e3] (the
// seven-digit integers and the exponents' magnitudes), the exponents' signs
// (lanes of -1 for a minus) and the numbers' sign bits (bit 63 of each
// 64-bit lane): Clinger's fast path on all four at once, the same one
// multiplication or division of two exact doubles as clinger_fast_path, so
// the same correctly rounded results. False, storing nothing, when a power
// of ten lies outside those a double holds exactly.
[[gnu::target("avx2"), gnu::always_inline]] inline bool four_values(
    __m256i lanes, __m128i negative_exponents, __m256i sign_lanes,
    double values[4]) noexcept {
  const __m128i magnitudes = _mm256_extracti128_si256(lanes, 1);
  const __m128i exponent10 =
      _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(magnitudes, negative_exponents),
                                  negative_exponents),
                    _mm_set1_epi32(6));
  const __m128i powers = _mm_abs_epi32(exponent10);
  if (_mm_movemask_epi8(
          _mm_cmpgt_epi32(powers, _mm_set1_epi32(kMaxExactPowerOfTen))) != 0)
    return false;
  const __m256d w = _mm256_cvtepi32_pd(_mm256_castsi256_si128(lanes));
  const __m256d power =
      _mm256_setr_pd(kExactPowersOfTen[_mm_extract_epi32(powers, 0)],
                     kExactPowersOfTen[_mm_extract_epi32(powers, 1)],
                     kExactPowersOfTen[_mm_extract_epi32(powers, 2)],
                     kExactPowersOfTen[_mm_extract_epi32(powers, 3)]);
  const __m256d divide = _mm256_castsi256_pd(
      _mm256_cvtepi32_epi64(_mm_cmplt_epi32(exponent10, _mm_setzero_si128())));
  const __m256d magnitude = _mm256_blendv_pd(_mm256_mul_pd(w, power),
                                             _mm256_div_pd(w, power), divide);
  _mm256_storeu_pd(values,
                   _mm256_xor_pd(magnitude, _mm256_castsi256_pd(sign_lanes)));
  return true;
}

// parse_recorder_row_vector, for the row loops below to take in whole.
// (Not always_inline: GCC inlines it only into callers built for AVX2.)
struct VectorRow {
  [[gnu::target("avx2")]] const char* operator()(
      const char* p, const char* end, double values[4]) const noexcept;
};

[[gnu::target("avx2")]] inline const char* VectorRow::operator()(
    const char* p, const char* end, double values[4]) const noexcept {
  constexpr std::ptrdiff_t kRoom = 64;
  constexpr unsigned kBody = 12;  // "d.dddddde+dd"
  if (end - p < kRoom) return nullptr;
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));

  // The row's line feed and the three commas before it delimit the four
  // numbers; the last ends before the line feed or a carriage return there.
  const std::uint64_t line_feeds = byte_positions(lo, hi, '\n');
  if (line_feeds == 0) return nullptr;
  const auto line_feed = static_cast<unsigned>(std::countr_zero(line_feeds));
  std::uint64_t commas =
      byte_positions(lo, hi, ',') & ((std::uint64_t{1} << line_feed) - 1);
  if (std::popcount(commas) != 3) return nullptr;
  unsigned delimiter[4];
  for (int k = 0; k < 3; ++k) {
    delimiter[k] = static_cast<unsigned>(std::countr_zero(commas));
    commas &= commas - 1;
  }
  // line_feed > delimiter[2], and a carriage return is not a comma, so the
  // last number's field below is never negative in length.
  delimiter[3] = line_feed - (p[line_feed - 1] == '\r' ? 1u : 0u);

  // Each field is the 12 bytes of a number, or a sign and those 12.
  bool fields = true;
  std::uint64_t sign_bits[4];
  unsigned start = 0;
  for (int k = 0; k < 4; ++k) {
    const unsigned length = delimiter[k] - start;
    const char first = p[start];
    const bool signed_field = length == kBody + 1;
    fields &=
        length == kBody || (signed_field && (first == '+' || first == '-'));
    sign_bits[k] = signed_field && first == '-' ? std::uint64_t{1} << 63 : 0;
    start = delimiter[k] + 1;
  }
  if (!fields) return nullptr;
  // The fields take at most 4 * 13 + 3 bytes, so each number's 16 bytes
  // (4 past its end) lie within the 64 that are there.
  const __m256i n01 =
      two_numbers(p + delimiter[0] - kBody, p + delimiter[1] - kBody);
  const __m256i n23 =
      two_numbers(p + delimiter[2] - kBody, p + delimiter[3] - kBody);
  if (!numbers_shaped(n01) || !numbers_shaped(n23)) return nullptr;

  // The exponent's sign, byte 9 of each number's 16.
  constexpr unsigned kSignBytes = 1u << 9 | 1u << 25;
  const unsigned minus01 = bytes_equal(n01, '-');
  const unsigned minus23 = bytes_equal(n23, '-');
  if (((minus01 | bytes_equal(n01, '+')) & kSignBytes) != kSignBytes ||
      ((minus23 | bytes_equal(n23, '+')) & kSignBytes) != kSignBytes) {
    return nullptr;
  }

  // [m0 m1 m2 m3 | e0 e1 e2 e3] from the lanes digits_of leaves.
  const __m256i lanes = _mm256_permutevar8x32_epi32(
      digits_of(n01, n23), _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  const __m128i negative_exponents = _mm_setr_epi32(
      -static_cast<int>(minus01 >> 9 & 1), -static_cast<int>(minus01 >> 25 & 1),
      -static_cast<int>(minus23 >> 9 & 1),
      -static_cast<int>(minus23 >> 25 & 1));
  const __m256i sign_lanes =
      _mm256_setr_epi64x(static_cast<long long>(sign_bits[0]),
                         static_cast<long long>(sign_bits[1]),
                         static_cast<long long>(sign_bits[2]),
                         static_cast<long long>(sign_bits[3]));
  if (!four_values(lanes, negative_exponents, sign_lanes, values))
    return nullptr;
  return p + line_feed + 1;
}

#define VARNEX_WIDE_TARGET \
  "avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

// GCC 12 takes the undefined first operand its own 512-bit intrinsics pass
// to the builtins for a read of an uninitialised value, so the wide code
// below is compiled without those two warnings.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// VectorRow in 512-bit registers and mask registers: the row's 64 bytes in
// one load, its line feed, commas and signs as masks at once, the fields'
// lengths checked on those masks, and the four numbers' 16 bytes gathered
// into one register by a byte permute, so that their shape, exponent signs
// and digits take one step each instead of two. The same checks decide
// and the same arithmetic gives the values: it takes exactly the rows
// VectorRow takes, with the same doubles.
struct WideRow {
  [[gnu::target(VARNEX_WIDE_TARGET)]] const char* operator()(
      const char* p, const char* end, double values[4]) const noexcept;
};

[[gnu::target(VARNEX_WIDE_TARGET)]] inline const char* WideRow::operator()(
    const char* p, const char* end, double values[4]) const noexcept {
  constexpr std::ptrdiff_t kRoom = 64;
  constexpr unsigned kBody = 12;  // "d.dddddde+dd"
  if (end - p < kRoom) return nullptr;
  const __m512i row = _mm512_loadu_si512(p);

  const std::uint64_t line_feeds =
      _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8('\n'));
  if (line_feeds == 0) return nullptr;
  const auto line_feed = static_cast<unsigned>(std::countr_zero(line_feeds));
  const std::uint64_t commas =
      _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8(',')) &
      ((std::uint64_t{1} << line_feed) - 1);
  if (std::popcount(commas) != 3) return nullptr;
  // The last number ends before the line feed or a carriage return there
  // (line_feed > 3, as three commas precede it).
  const unsigned last_end = line_feed - (p[line_feed - 1] == '\r' ? 1u : 0u);

  // Each field is the 12 bytes of a number, or a sign and those 12: with the
  // fields' first bytes at `starts` and a sign there moving the number's
  // start on by one, every number must end 12 bytes after its start, at
  // the next comma or at last_end. The sets compared hold four positions
  // each, in the same order, so they match number by number.
  const std::uint64_t minus =
      _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8('-'));
  const std::uint64_t signs =
      minus | _mm512_cmpeq_epi8_mask(row, _mm512_set1_epi8('+'));
  const std::uint64_t starts = 1 | commas << 1;
  const std::uint64_t signed_starts = starts & signs;
  const std::uint64_t bodies = (starts & ~signs) | signed_starts << 1;
  const std::uint64_t ends = commas | std::uint64_t{1} << last_end;
  if (bodies << kBody != ends) return nullptr;

  // Byte b_k + j of the row into byte j of lane k, b_k the k-th number's
  // start: the four starts packed into one 32-bit word, spread over their
  // lanes, plus 0..15.
  const __m512i positions = _mm512_setr_epi64(
      0x0706050403020100, 0x0F0E0D0C0B0A0908, 0x1716151413121110,
      0x1F1E1D1C1B1A1918, 0x2726252423222120, 0x2F2E2D2C2B2A2928,
      0x3736353433323130, 0x3F3E3D3C3B3A3938);
  const __m512i packed_starts = _mm512_broadcastd_epi32(
      _mm512_castsi512_si128(_mm512_maskz_compress_epi8(bodies, positions)));
  const __m512i lane_of_start = _mm512_setr_epi64(
      0, 0, 0x0101010101010101, 0x0101010101010101, 0x0202020202020202,
      0x0202020202020202, 0x0303030303030303, 0x0303030303030303);
  const __m512i within_lane = _mm512_setr_epi64(
      0x0706050403020100, 0x0F0E0D0C0B0A0908, 0x0706050403020100,
      0x0F0E0D0C0B0A0908, 0x0706050403020100, 0x0F0E0D0C0B0A0908,
      0x0706050403020100, 0x0F0E0D0C0B0A0908);
  const __m512i numbers = _mm512_permutexvar_epi8(
      _mm512_add_epi8(_mm512_shuffle_epi8(packed_starts, lane_of_start),
                      within_lane),
      row);

  // numbers_shaped on all four: "d.dddddd", a lower-case "e", any byte,
  // two digits.
  constexpr char kAny = static_cast<char>(0xFF);
  const __m512i pattern = _mm512_broadcast_i32x4(_mm_setr_epi8(
      '0', '.', '0', '0', '0', '0', '0', '0', 'e', 0, '0', '0', 0, 0, 0, 0));
  const __m512i limit = _mm512_broadcast_i32x4(_mm_setr_epi8(
      9, 0, 9, 9, 9, 9, 9, 9, 0, kAny, 9, 9, kAny, kAny, kAny, kAny));
  const __m512i differences = _mm512_xor_si512(numbers, pattern);
  if (_mm512_cmpeq_epi8_mask(_mm512_max_epu8(differences, limit), limit) !=
      ~std::uint64_t{0}) {
    return nullptr;
  }

  // The exponent's sign, byte 9 of each number's 16.
  constexpr std::uint64_t kSignBytes =
      std::uint64_t{1} << 9 | std::uint64_t{1} << 25 | std::uint64_t{1} << 41 |
      std::uint64_t{1} << 57;
  const std::uint64_t exponent_minus =
      _mm512_cmpeq_epi8_mask(numbers, _mm512_set1_epi8('-'));
  const std::uint64_t exponent_signs =
      exponent_minus | _mm512_cmpeq_epi8_mask(numbers, _mm512_set1_epi8('+'));
  if ((exponent_signs & kSignBytes) != kSignBytes) return nullptr;

  // digit_groups and digits_of on all four: the 32-bit lanes
  // [d*100 + dd, dddd, ee, 0] of each number, packed to 16 bits and joined
  // to [d*10^6 + dd*10^4 + dddd, ee, ...], then [m0 m1 m2 m3 | e0 e1 e2 e3].
  const __m512i pair_weights = _mm512_broadcast_i32x4(
      _mm_setr_epi8(1, 0, 10, 1, 10, 1, 10, 1, 0, 0, 10, 1, 0, 0, 0, 0));
  const __m512i group_weights =
      _mm512_broadcast_i32x4(_mm_setr_epi16(100, 1, 100, 1, 0, 1, 0, 0));
  const __m512i whole_weights =
      _mm512_broadcast_i32x4(_mm_setr_epi16(10000, 1, 1, 0, 10000, 1, 1, 0));
  const __m512i groups = _mm512_madd_epi16(
      _mm512_maddubs_epi16(_mm512_sub_epi8(numbers, _mm512_set1_epi8('0')),
                           pair_weights),
      group_weights);
  const __m512i wholes =
      _mm512_madd_epi16(_mm512_packs_epi32(groups, groups), whole_weights);
  const __m256i lanes = _mm512_castsi512_si256(_mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 0, 0, 0, 0, 0, 0, 0, 0),
      wholes));

  const __m128i negative_exponents = _mm_movm_epi32(
      static_cast<__mmask8>(_pext_u64(exponent_minus, kSignBytes)));
  // The numbers' own signs: a minus at a field's first byte.
  const __m256i sign_lanes = _mm256_and_si256(
      _mm256_movm_epi64(
          static_cast<__mmask8>(_pext_u64(minus & signed_starts, starts))),
      _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63)));
  if (!four_values(lanes, negative_exponents, sign_lanes, values))
    return nullptr;
  return p + line_feed + 1;
}

}  // namespace

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

[[gnu::target("avx2")]] const char* parse_recorder_row_vector(
    const char* p, const char* end, double values[4]) noexcept {
  return VectorRow{}(p, end, values);
}

[[gnu::target(VARNEX_WIDE_TARGET)]] const char* parse_recorder_row_wide(
    const char* p, const char* end, double values[4]) noexcept {
  return WideRow{}(p, end, values);
}

#else

const char* parse_recorder_row_vector(const char*, const char*,
                                      double*) noexcept {
  return nullptr;
}

const char* parse_recorder_row_wide(const char*, const char*,
                                    double*) noexcept {
  return nullptr;
}

#endif

namespace {

// Where no vector reading is to be had: every row goes to
// parse_recorder_row.
struct NoVectorRow {
  const char* operator()(const char*, const char*, double*) const noexcept {
    return nullptr;
  }
};

// parse_recorder_rows, with the sums or without, each row read first by
// `first_try` (VectorRow, or NoVectorRow) and by parse_recorder_row where
// that declines. The sums live in locals during the loop, where their
// additions wait on nothing but the parse.
template <bool kSum, typename FirstTry>
[[gnu::always_inline]] inline std::size_t parse_rows(
    const char*& p, const char* end, RowSlots to, std::size_t room,
    double scale, double* sums, FirstTry first_try) {
  double row[4];
  double sx = 0.0, sy = 0.0, sz = 0.0;
  if constexpr (kSum) {
    sx = sums[0];
    sy = sums[1];
    sz = sums[2];
  }
  std::size_t k = 0;
  for (; k < room; ++k) {
    const char* next = first_try(p, end, row);
    if (next == nullptr) next = parse_recorder_row(p, end, row);
    if (next == nullptr) break;
    const double x = row[1] * scale;
    const double y = row[2] * scale;
    const double z = row[3] * scale;
    to.t[k] = row[0];
    to.x[k] = x;
    to.y[k] = y;
    to.z[k] = z;
    if constexpr (kSum) {
      sx += x;
      sy += y;
      sz += z;
    }
    p = next;
  }
  if constexpr (kSum) {
    sums[0] = sx;
    sums[1] = sy;
    sums[2] = sz;
  }
  return k;
}

template <bool kSum>
std::size_t parse_rows_one_at_a_time(const char*& p, const char* end,
                                     RowSlots to, std::size_t room,
                                     double scale, double* sums) {
  return parse_rows<kSum>(p, end, to, room, scale, sums, NoVectorRow{});
}

#if VARNEX_VECTOR_ROWS
template <bool kSum>
[[gnu::target("avx2")]] std::size_t parse_rows_vector(
    const char*& p, const char* end, RowSlots to, std::size_t room,
    double scale, double* sums) {
  return parse_rows<kSum>(p, end, to, room, scale, sums, VectorRow{});
}
template <bool kSum>
[[gnu::target(VARNEX_WIDE_TARGET)]] std::size_t parse_rows_wide(
    const char*& p, const char* end, RowSlots to, std::size_t room,
    double scale, double* sums) {
  return parse_rows<kSum>(p, end, to, room, scale, sums, WideRow{});
}
#else
template <bool kSum>
std::size_t parse_rows_vector(const char*& p, const char* end, RowSlots to,
                              std::size_t room, double scale, double* sums) {
  return parse_rows_one_at_a_time<kSum>(p, end, to, room, scale, sums);
}
template <bool kSum>
std::size_t parse_rows_wide(const char*& p, const char* end, RowSlots to,
                            std::size_t room, double scale, double* sums) {
  return parse_rows_one_at_a_time<kSum>(p, end, to, room, scale, sums);
}
#endif

// The row reading of `tier`.
template <bool kSum>
std::size_t parse_rows_here(Tier tier, const char*& p, const char* end,
                            RowSlots to, std::size_t room, double scale,
                            double* sums) {
  switch (tier) {
    case Tier::kAvx512:
      return parse_rows_wide<kSum>(p, end, to, room, scale, sums);
    case Tier::kAvx2:
      return parse_rows_vector<kSum>(p, end, to, room, scale, sums);
    case Tier::kScalar:
      break;
  }
  return parse_rows_one_at_a_time<kSum>(p, end, to, room, scale, sums);
}

}  // namespace

std::size_t parse_recorder_rows(Tier tier, const char*& p, const char* end,
                                RowSlots to, std::size_t room, double scale) {
  return parse_rows_here<false>(tier, p, end, to, room, scale, nullptr);
}

std::size_t parse_recorder_rows(Tier tier, const char*& p, const char* end,
                                RowSlots to, std::size_t room, double scale,
                                double (&sums)[3]) {
  return parse_rows_here<true>(tier, p, end, to, room, scale, sums);
}

std::int32_t LongDigits::value(bool negative) const noexcept {
  const std::int64_t v = negative ? -magnitude_ : magnitude_;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

const char* scan_long(const char* p, const char* end,
                      std::int32_t* dest) noexcept {
  bool negative = false;
  p = skip_space_and_sign(p, end, negative);
  if (p >= end || !is_c_digit(*p)) return nullptr;
  LongDigits digits;
  while (p < end && is_c_digit(*p)) digits.add(*p++);
  *dest = digits.value(negative);
  return p;
}

}  // namespace varnex
