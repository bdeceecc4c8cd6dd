#include "channel_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARNEX_FOUR_AT_ONCE 1
#include <immintrin.h>
#else
#define VARNEX_FOUR_AT_ONCE 0
#endif

namespace varnex {

namespace {

// One line by format_fixed6: the time once, then each wanted channel.
inline void put_line_one_at_a_time(const ChannelArrays& a, std::int32_t i,
                                   const bool wanted[3], char* out[3],
                                   char* time_text) {
  const std::size_t time_len =
      static_cast<std::size_t>(format_fixed6(time_text, a.t[i]) - time_text);
  if (wanted[0])
    out[0] =
        put_line_at<true>(out[0], time_text, time_len, a.x[i] - a.means[0]);
  if (wanted[1])
    out[1] =
        put_line_at<false>(out[1], time_text, time_len, a.y[i] - a.means[1]);
  if (wanted[2])
    out[2] =
        put_line_at<false>(out[2], time_text, time_len, a.z[i] - a.means[2]);
}

}  // namespace

std::int32_t put_lines_one_at_a_time(const ChannelArrays& a, std::int32_t first,
                                     std::int32_t stop, const bool wanted[3],
                                     char* out[3], const char* const full[3],
                                     char* time_text) {
  const double* const t = a.t;
  std::int32_t i = first;
  for (; i < stop; ++i) {
    if (!(t[i] > t[i - 1])) continue;
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    put_line_one_at_a_time(a, i, wanted, out, time_text);
  }
  return i;
}

#if VARNEX_FOUR_AT_ONCE

namespace {

// The texts of four numbers as printf("%lf") prints them, each at the start
// of its own 16 bytes, and their lengths.
struct FourTexts {
  __m128i text[4];
  unsigned length[4];
};

// Shuffle controls that turn the 16 bytes "IIIIIIII.-DDDDDD" (eight integer
// digits with leading zeros, a point, a minus, six decimals) into the text:
// the minus when wanted, the integer digits from the first that is shown,
// the point and the decimals. Entry 2 * s + negative, for s leading zeros
// left out (0 to 7: at least one integer digit stays).
struct TextShuffles {
  alignas(16) unsigned char control[16][16];
};
constexpr TextShuffles make_text_shuffles() {
  TextShuffles t{};
  for (int s = 0; s < 8; ++s) {
    for (int negative = 0; negative < 2; ++negative) {
      unsigned char* c = t.control[2 * s + negative];
      int j = 0;
      if (negative) c[j++] = 9;
      for (int k = s; k < 8; ++k) c[j++] = static_cast<unsigned char>(k);
      c[j++] = 8;
      for (int k = 10; k < 16; ++k) c[j++] = static_cast<unsigned char>(k);
      while (j < 16) c[j++] = 0x80;  // a zero byte, past the text
    }
  }
  return t;
}
constexpr TextShuffles kTextShuffles = make_text_shuffles();

// The texts of kCount numbers from their digits ("IIIIIIII.-DDDDDD" each):
// the leading zeros of the integer part left out (skipped[k] of them), the
// minus kept where bit k of `negative` is set, and each text's length.
template <std::size_t kCount>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void place_texts(
    const __m128i (&digits)[kCount], const std::uint64_t (&skipped)[kCount],
    unsigned negative, __m128i (&text)[kCount], unsigned (&length)[kCount]) {
  for (std::size_t k = 0; k < kCount; ++k) {
    const unsigned minus = negative >> k & 1;
    text[k] = _mm_shuffle_epi8(
        digits[k], _mm_load_si128(reinterpret_cast<const __m128i*>(
                       kTextShuffles.control[2 * skipped[k] + minus])));
    length[k] = 15 - static_cast<unsigned>(skipped[k]) + minus;
  }
}

// Formats the four doubles of v as format_fixed6 does, when it can prove
// each text; returns false (and formats nothing) when it cannot.
//
// Rounding: with a = |v|, the product a * 10^6 is y + r exactly, y its
// rounded double and r the rest that FMA gives exactly. n is y rounded to an
// integer and d = y - n is exact (the two lie within 0.5 of each other), so
// a * 10^6 = n + d + r. When the computed |d + r| (off by at most 2^-54) is
// below 0.5 - 2^-20, the exact product lies less than a half from n, and n
// is what printf's rounding of the exact binary value gives. Otherwise, and
// for n of 10^14 or more (nine integer digits), infinities and NaNs, the
// caller takes format_fixed6. Tiny values need no care: their n is 0 and d
// alone decides.
//
// Digits: the integer part I < 10^8 of n / 10^6 is a's integer part W or
// W + 1: a lies in [W, W + 1), so a * 10^6 lies in [W * 10^6, (W + 1) * 10^6)
// and n, within a half of it, in [W * 10^6, (W + 1) * 10^6]. So R = n - W *
// 10^6 (exact: an integer below 2^53) is the six decimals D when it is below
// 10^6, and at 10^6 the rounding carried into the integer part: I = W + 1,
// D = 0. No division waits on n. The eight numbers I and D become digits
// by halving their width three times: x / 10000 as (x * 3518437209) >> 45
// for x < 10^8, then y / 100 as (y * 5243) >> 19 for y < 10^4, then
// z / 10 as (z * 6554) >> 16 for z < 100 (each tried for every x, y and z
// of its range when this was written).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline bool format_four(
    __m256d v, FourTexts& out) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d million = _mm256_set1_pd(1e6);
  const __m256d a = _mm256_andnot_pd(sign, v);
  const __m256d y = _mm256_mul_pd(a, million);
  const __m256d r = _mm256_fmsub_pd(a, million, y);
  const __m256d n =
      _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d off =
      _mm256_andnot_pd(sign, _mm256_add_pd(_mm256_sub_pd(y, n), r));
  const __m256d proved = _mm256_and_pd(
      _mm256_cmp_pd(n, _mm256_set1_pd(1e14), _CMP_LT_OQ),
      _mm256_cmp_pd(off, _mm256_set1_pd(0.5 - 0x1p-20), _CMP_LT_OQ));
  if (_mm256_movemask_pd(proved) != 0xF) return false;
  const auto negative = static_cast<unsigned>(_mm256_movemask_pd(v));

  const __m256d whole = _mm256_floor_pd(a);
  const __m256d rest = _mm256_fnmadd_pd(whole, million, n);
  const __m256d carry = _mm256_cmp_pd(rest, million, _CMP_GE_OQ);
  const __m256d integer =
      _mm256_add_pd(whole, _mm256_and_pd(carry, _mm256_set1_pd(1.0)));
  const __m256d decimals = _mm256_sub_pd(rest, _mm256_and_pd(carry, million));
  const __m128i integer32 = _mm256_cvttpd_epi32(integer);
  // Lanes 0-3: the integer parts, lanes 4-7: the decimals.
  const __m256i x = _mm256_set_m128i(_mm256_cvttpd_epi32(decimals), integer32);
  const __m256i by10000 = _mm256_set1_epi64x(3518437209);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, by10000), 45);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(x, 32), by10000), 45);
  const __m256i high4 = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
  const __m256i low4 =
      _mm256_sub_epi32(x, _mm256_mullo_epi32(high4, _mm256_set1_epi32(10000)));
  // Each 16-bit lane: four digits' worth, the first lane the higher.
  const __m256i fours = _mm256_or_si256(high4, _mm256_slli_epi32(low4, 16));
  const __m256i high2 =
      _mm256_srli_epi16(_mm256_mulhi_epu16(fours, _mm256_set1_epi16(5243)), 3);
  const __m256i low2 = _mm256_sub_epi16(
      fours, _mm256_mullo_epi16(high2, _mm256_set1_epi16(100)));
  // Each byte: two digits' worth, the first byte the higher.
  const __m256i twos = _mm256_or_si256(high2, _mm256_slli_epi16(low2, 8));
  const __m256i first = _mm256_and_si256(twos, _mm256_set1_epi16(0xFF));
  const __m256i second = _mm256_srli_epi16(twos, 8);
  const __m256i by10 = _mm256_set1_epi16(6554);
  const __m256i ten = _mm256_set1_epi16(10);
  const __m256i first_tens = _mm256_mulhi_epu16(first, by10);
  const __m256i second_tens = _mm256_mulhi_epu16(second, by10);
  const __m256i first_digits = _mm256_or_si256(
      first_tens,
      _mm256_slli_epi16(
          _mm256_sub_epi16(first, _mm256_mullo_epi16(first_tens, ten)), 8));
  const __m256i second_digits = _mm256_or_si256(
      second_tens,
      _mm256_slli_epi16(
          _mm256_sub_epi16(second, _mm256_mullo_epi16(second_tens, ten)), 8));
  // Interleaved, each number's eight digits lie in order; a 128-bit half
  // then holds one value's integer digits and its decimals (two leading
  // zeros, which become the point and the minus).
  const __m256i marks =
      _mm256_setr_epi8('0', '0', '0', '0', '0', '0', '0', '0', '.', '-', '0',
                       '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                       '0', '0', '.', '-', '0', '0', '0', '0', '0', '0');
  const __m256i values01 = _mm256_add_epi8(
      _mm256_permute4x64_epi64(
          _mm256_unpacklo_epi16(first_digits, second_digits), 0xD8),
      marks);
  const __m256i values23 = _mm256_add_epi8(
      _mm256_permute4x64_epi64(
          _mm256_unpackhi_epi16(first_digits, second_digits), 0xD8),
      marks);
  // Leading zeros left out of each integer part: one per power of ten from
  // 10 to 10^7 above it. Compared as the doubles the integer parts are, so
  // that the counts are ready long before the digits (integer compares, as
  // GCC emits them, took one more step and rebuilt their constants: 9%
  // more time per line).
  __m256i zeros = _mm256_setzero_si256();
  for (const double power :
       {10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0}) {
    zeros = _mm256_sub_epi64(
        zeros, _mm256_castpd_si256(
                   _mm256_cmp_pd(integer, _mm256_set1_pd(power), _CMP_LT_OQ)));
  }
  alignas(32) std::uint64_t skipped[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(skipped), zeros);
  const __m128i texts[4] = {
      _mm256_castsi256_si128(values01), _mm256_extracti128_si256(values01, 1),
      _mm256_castsi256_si128(values23), _mm256_extracti128_si256(values23, 1)};
  place_texts(texts, skipped, negative, out.text, out.length);
  return true;
}

// Puts "<time> <value>" and the line end at out, from texts of at most 16
// bytes each; writes up to 16 bytes past each text's start.
// `text` and `length` are a line's four: its time first, then x, y and z.
template <bool kBlankBeforeEnd>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline char* put_line_of(
    char* out, const __m128i* text, const unsigned* length, int k) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text[0]);
  out += length[0];
  *out++ = ' ';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text[k]);
  out += length[k];
  if constexpr (kBlankBeforeEnd) *out++ = ' ';
  *out++ = '\n';
  return out;
}

// The wanted channels' lines of one sample from its four texts.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void put_lines_of(
    char* out[3], const bool wanted[3], const __m128i* text,
    const unsigned* length) {
  if (wanted[0]) out[0] = put_line_of<true>(out[0], text, length, 1);
  if (wanted[1]) out[1] = put_line_of<false>(out[1], text, length, 2);
  if (wanted[2]) out[2] = put_line_of<false>(out[2], text, length, 3);
}

// One sample's lines as put_lines_four_at_once puts them.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void put_sample_four(
    const ChannelArrays& a, std::int32_t i, __m256d means, const bool wanted[3],
    char* out[3], char* time_text) {
  // The time less 0.0 is the time itself, -0.0 and NaNs included.
  const __m256d v =
      _mm256_sub_pd(_mm256_set_pd(a.z[i], a.y[i], a.x[i], a.t[i]), means);
  FourTexts texts;
  if (!format_four(v, texts)) {
    put_line_one_at_a_time(a, i, wanted, out, time_text);
    return;
  }
  put_lines_of(out, wanted, texts.text, texts.length);
}

// GCC 12's AVX-512 intrinsics start their results from a register they
// leave undefined on purpose, which its own warnings then report; the
// eight-wide code below is compiled without those two warnings.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The texts of eight numbers (two samples' four) as printf("%lf") prints
// them, each at the start of its own 16 bytes, and their lengths.
struct EightTexts {
  __m128i text[8];
  unsigned length[8];
};

// format_four on two samples at once, in 512-bit registers: every step is
// format_four's, and each 256-bit half of the digit work holds the lanes
// format_four's register holds (the integer parts of four numbers, then
// their decimals), so the same shuffles place the digits.
[[gnu::target("avx2,fma,avx512f,avx512bw,avx512dq"),
  gnu::always_inline]] inline bool
format_eight(__m512d v, EightTexts& out) {
  const __m512d sign = _mm512_set1_pd(-0.0);
  const __m512d million = _mm512_set1_pd(1e6);
  const __m512d a = _mm512_andnot_pd(sign, v);
  const __m512d y = _mm512_mul_pd(a, million);
  const __m512d r = _mm512_fmsub_pd(a, million, y);
  // y rounded to an integer, ties to even, as format_four rounds it: for
  // 0 <= y < 2^52 the sum with 2^52 has a unit in the last place of 1, so
  // its rounding is that one, and taking 2^52 off again is exact. A larger
  // y gives some n of 2^52 or more, declined below as is y itself. (GCC
  // 12's own rounding intrinsic for 512 bits does not build without
  // optimisation under this project's warnings.)
  const __m512d two52 = _mm512_set1_pd(0x1p52);
  const __m512d n = _mm512_sub_pd(_mm512_add_pd(y, two52), two52);
  const __m512d off =
      _mm512_andnot_pd(sign, _mm512_add_pd(_mm512_sub_pd(y, n), r));
  const __mmask8 proved =
      _mm512_cmp_pd_mask(n, _mm512_set1_pd(1e14), _CMP_LT_OQ) &
      _mm512_cmp_pd_mask(off, _mm512_set1_pd(0.5 - 0x1p-20), _CMP_LT_OQ);
  if (proved != 0xFF) return false;
  const unsigned negative = _mm512_movepi64_mask(_mm512_castpd_si512(v));

  // Proved, a is below 10^8 + 1: its integer part fits 32 bits.
  const __m512d whole = _mm512_cvtepi32_pd(_mm512_cvttpd_epi32(a));
  const __m512d rest = _mm512_fnmadd_pd(whole, million, n);
  const __mmask8 carry = _mm512_cmp_pd_mask(rest, million, _CMP_GE_OQ);
  const __m512d integer =
      _mm512_mask_add_pd(whole, carry, whole, _mm512_set1_pd(1.0));
  const __m512d decimals = _mm512_mask_sub_pd(rest, carry, rest, million);
  // 128-bit quarters [I0-3 I4-7 D0-3 D4-7], reordered to
  // [I0-3 D0-3 I4-7 D4-7]: each half is format_four's x.
  const __m512i both =
      _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(integer)),
                         _mm512_cvttpd_epi32(decimals), 1);
  const __m512i x = _mm512_shuffle_i64x2(both, both, 0xD8);
  const __m512i by10000 = _mm512_set1_epi64(3518437209);
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(x, by10000), 45);
  const __m512i odd = _mm512_srli_epi64(
      _mm512_mul_epu32(_mm512_srli_epi64(x, 32), by10000), 45);
  const __m512i high4 = _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
  const __m512i low4 =
      _mm512_sub_epi32(x, _mm512_mullo_epi32(high4, _mm512_set1_epi32(10000)));
  const __m512i fours = _mm512_or_si512(high4, _mm512_slli_epi32(low4, 16));
  const __m512i high2 =
      _mm512_srli_epi16(_mm512_mulhi_epu16(fours, _mm512_set1_epi16(5243)), 3);
  const __m512i low2 = _mm512_sub_epi16(
      fours, _mm512_mullo_epi16(high2, _mm512_set1_epi16(100)));
  const __m512i twos = _mm512_or_si512(high2, _mm512_slli_epi16(low2, 8));
  const __m512i first = _mm512_and_si512(twos, _mm512_set1_epi16(0xFF));
  const __m512i second = _mm512_srli_epi16(twos, 8);
  const __m512i by10 = _mm512_set1_epi16(6554);
  const __m512i ten = _mm512_set1_epi16(10);
  const __m512i first_tens = _mm512_mulhi_epu16(first, by10);
  const __m512i second_tens = _mm512_mulhi_epu16(second, by10);
  const __m512i first_digits = _mm512_or_si512(
      first_tens,
      _mm512_slli_epi16(
          _mm512_sub_epi16(first, _mm512_mullo_epi16(first_tens, ten)), 8));
  const __m512i second_digits = _mm512_or_si512(
      second_tens,
      _mm512_slli_epi16(
          _mm512_sub_epi16(second, _mm512_mullo_epi16(second_tens, ten)), 8));
  const __m512i marks = _mm512_broadcast_i32x4(
      _mm_setr_epi8('0', '0', '0', '0', '0', '0', '0', '0', '.', '-', '0', '0',
                    '0', '0', '0', '0'));
  // format_four's permute of each 256-bit half.
  const __m512i halves = _mm512_setr_epi64(0, 2, 1, 3, 4, 6, 5, 7);
  // Quarters: numbers 0, 1, 4, 5 and 2, 3, 6, 7.
  const __m512i values0145 = _mm512_add_epi8(
      _mm512_permutexvar_epi64(
          halves, _mm512_unpacklo_epi16(first_digits, second_digits)),
      marks);
  const __m512i values2367 = _mm512_add_epi8(
      _mm512_permutexvar_epi64(
          halves, _mm512_unpackhi_epi16(first_digits, second_digits)),
      marks);
  __m512i zeros = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  for (const double power :
       {10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0}) {
    zeros = _mm512_mask_add_epi64(
        zeros, _mm512_cmp_pd_mask(integer, _mm512_set1_pd(power), _CMP_LT_OQ),
        zeros, one);
  }
  alignas(64) std::uint64_t skipped[8];
  _mm512_store_si512(skipped, zeros);
  const __m128i texts[8] = {_mm512_extracti32x4_epi32(values0145, 0),
                            _mm512_extracti32x4_epi32(values0145, 1),
                            _mm512_extracti32x4_epi32(values2367, 0),
                            _mm512_extracti32x4_epi32(values2367, 1),
                            _mm512_extracti32x4_epi32(values0145, 2),
                            _mm512_extracti32x4_epi32(values0145, 3),
                            _mm512_extracti32x4_epi32(values2367, 2),
                            _mm512_extracti32x4_epi32(values2367, 3)};
  place_texts(texts, skipped, negative, out.text, out.length);
  return true;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A line put by put_line_of takes at most this many bytes: two texts of 16,
// two blanks and the line end.
constexpr std::ptrdiff_t kVectorLineChars = 35;

}  // namespace

[[gnu::target("avx2,fma")]] bool format_fixed6_four(const double values[4],
                                                    FourFixed6Texts& out) {
  FourTexts texts;
  if (!format_four(_mm256_loadu_pd(values), texts)) return false;
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.text[k]), texts.text[k]);
    out.length[k] = texts.length[k];
  }
  return true;
}

[[gnu::target("avx2,fma")]] std::int32_t put_lines_four_at_once(
    const ChannelArrays& a, std::int32_t first, std::int32_t stop,
    const bool wanted[3], char* out[3], const char* const full[3],
    char* time_text) {
  const double* const t = a.t;
  const __m256d means = _mm256_set_pd(a.means[2], a.means[1], a.means[0], 0.0);
  std::int32_t i = first;
  for (; i < stop; ++i) {
    if (!(t[i] > t[i - 1])) continue;
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    put_sample_four(a, i, means, wanted, out, time_text);
  }
  return i;
}

[[gnu::target("avx2,fma,avx512f,avx512bw,avx512dq")]] bool format_fixed6_eight(
    const double values[8], EightFixed6Texts& out) {
  EightTexts texts;
  if (!format_eight(_mm512_loadu_pd(values), texts)) return false;
  for (int k = 0; k < 8; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.text[k]), texts.text[k]);
    out.length[k] = texts.length[k];
  }
  return true;
}

[[gnu::target("avx2,fma,avx512f,avx512bw,avx512dq")]] std::int32_t
put_lines_eight_at_once(const ChannelArrays& a, std::int32_t first,
                        std::int32_t stop, const bool wanted[3], char* out[3],
                        const char* const full[3], char* time_text) {
  const double* const t = a.t;
  const __m256d means = _mm256_set_pd(a.means[2], a.means[1], a.means[0], 0.0);
  const __m512d means2 =
      _mm512_setr_pd(0.0, a.means[0], a.means[1], a.means[2], 0.0, a.means[0],
                     a.means[1], a.means[2]);
  std::int32_t i = first;
  while (i < stop) {
    if (!(t[i] > t[i - 1])) {
      ++i;
      continue;
    }
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    // Two samples at once when the next is written as well and its lines
    // would start within the room too, so that the two lines stop where
    // line by line would stop.
    if (i + 1 < stop && t[i + 1] > t[i] &&
        full[0] - out[0] >= kVectorLineChars &&
        full[1] - out[1] >= kVectorLineChars &&
        full[2] - out[2] >= kVectorLineChars) {
      const __m512d v =
          _mm512_sub_pd(_mm512_setr_pd(t[i], a.x[i], a.y[i], a.z[i], t[i + 1],
                                       a.x[i + 1], a.y[i + 1], a.z[i + 1]),
                        means2);
      EightTexts texts;
      if (format_eight(v, texts)) {
        put_lines_of(out, wanted, texts.text, texts.length);
        put_lines_of(out, wanted, texts.text + 4, texts.length + 4);
        i += 2;
        continue;
      }
    }
    put_sample_four(a, i, means, wanted, out, time_text);
    ++i;
  }
  return i;
}

#else

bool format_fixed6_four(const double*, FourFixed6Texts&) { return false; }

bool format_fixed6_eight(const double*, EightFixed6Texts&) { return false; }

std::int32_t put_lines_eight_at_once(const ChannelArrays& a, std::int32_t first,
                                     std::int32_t stop, const bool wanted[3],
                                     char* out[3], const char* const full[3],
                                     char* time_text) {
  return put_lines_one_at_a_time(a, first, stop, wanted, out, full, time_text);
}

std::int32_t put_lines_four_at_once(const ChannelArrays& a, std::int32_t first,
                                    std::int32_t stop, const bool wanted[3],
                                    char* out[3], const char* const full[3],
                                    char* time_text) {
  return put_lines_one_at_a_time(a, first, stop, wanted, out, full, time_text);
}

#endif

std::int32_t put_lines_at(Tier tier, const ChannelArrays& a, std::int32_t first,
                          std::int32_t stop, const bool wanted[3], char* out[3],
                          const char* const full[3], char* time_text) {
  switch (tier) {
    case Tier::kAvx512:
      return put_lines_eight_at_once(a, first, stop, wanted, out, full,
                                     time_text);
    case Tier::kAvx2:
      return put_lines_four_at_once(a, first, stop, wanted, out, full,
                                    time_text);
    case Tier::kScalar:
      break;
  }
  return put_lines_one_at_a_time(a, first, stop, wanted, out, full, time_text);
}

}  // namespace varnex
