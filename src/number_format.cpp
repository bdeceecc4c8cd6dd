#include "number_format.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace varnex {

namespace {

// A 128-bit product holds a 53-bit significand times 10^6 exactly.
__extension__ typedef unsigned __int128 uint128;

// "00", "01", ..., "99": two digits per division by 100.
constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "000\0", "001\0", ..., "999\0": three digits per entry, four bytes apart.
struct DigitTriples {
  char text[4000];
};
constexpr DigitTriples make_digit_triples() {
  DigitTriples t{};
  for (int i = 0; i < 1000; ++i) {
    t.text[4 * i] = static_cast<char>('0' + i / 100);
    t.text[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
    t.text[4 * i + 2] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr DigitTriples kDigitTriples = make_digit_triples();

void put_pair(char* out, unsigned pair) noexcept {
  std::memcpy(out, kDigitPairs + 2 * pair, 2);
}

// Decimal digits of `value`, without leading zeros ("0" for zero).
char* write_decimal(char* out, std::uint64_t value) noexcept {
  int digits = 1;
  for (std::uint64_t bound = 10; digits < 20 && value >= bound; bound *= 10)
    ++digits;
  char* p = out + digits;
  while (value >= 100) {
    p -= 2;
    put_pair(p, static_cast<unsigned>(value % 100));
    value /= 100;
  }
  if (value >= 10) {
    put_pair(p - 2, static_cast<unsigned>(value));
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return out + digits;
}

// Below 2^43 the value times 10^6, rounded, stays below 2^63, so the fixed
// text comes from one integer: its quotient and remainder by 10^6.
constexpr int kFixedFastExponentLimit = 1023 + 43;

// "inf", "-inf", "nan", "-nan" as glibc's printf spells them; the sign of a
// NaN is its sign bit (0.0/0.0 on x86 yields a NaN with the sign bit set).
char* format_non_finite(char* out, double v) noexcept {
  if (std::signbit(v)) *out++ = '-';
  const char* word = std::isnan(v) ? "nan" : "inf";
  std::memcpy(out, word, 3);
  return out + 3;
}

}  // namespace

char* format_fixed6(char* out, double v) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased_exponent == 0x7ff) return format_non_finite(out, v);
  if (biased_exponent >= kFixedFastExponentLimit) {
    // std::to_chars with a precision is specified as printf with that
    // precision, computed from the exact binary value.
    return std::to_chars(out, out + kMaxNumberChars, v,
                         std::chars_format::fixed, 6)
        .ptr;
  }

  // Fixed-point rounding in integers, with no floating-point operation:
  // |v| = m * 2^-shift exactly, and shift >= 10 here. Then |v| * 10^6 is
  // m * 10^6 / 2^shift: the quotient of the shift, rounded half to even on
  // the exact remainder. That is what glibc's printf prints, as it rounds
  // the double's exact binary value in the default rounding mode, not a
  // decimal approximation of it. The product is below 2^73, so a shift of
  // 74 or more leaves less than a half: the result is 0. Proved against
  // snprintf by the FormatFixed6 tests RoundsExactTiesToEven (every kind of
  // exact tie and its neighbours), MatchesPrintfNearPowersOfTenAndBinaryLimits
  // and MatchesPrintfOnRandomValues.
  const std::uint64_t fraction_bits = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased_exponent == 0
                              ? fraction_bits
                              : fraction_bits | (std::uint64_t{1} << 52);
  const int shift = biased_exponent == 0 ? 1074 : 1075 - biased_exponent;
  assert(shift >= 10);
  std::uint64_t micros = 0;
  if (shift < 64) {
    // Branch-free, with the product's two halves in 64-bit words, as for
    // every magnitude from 2^-11 up. The quotient is below 2^63 and the
    // remainder lies wholly in the low half, so both are exact. Rounding up
    // is wanted when the remainder exceeds the half, or equals it with an
    // odd quotient, that is when remainder + (quotient & 1) > half: exactly
    // when remainder + half - 1 + (quotient & 1) reaches 2^shift. That sum
    // stays below 2^shift + 2^(shift - 1) < 2^64, so shifting it down gives
    // the rounding's 0 or 1 without a wrap and without a branch.
    const uint128 product = static_cast<uint128>(m) * 1000000u;
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const auto low = static_cast<std::uint64_t>(product);
    micros = high << (64 - shift) | low >> shift;
    const std::uint64_t remainder = low & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    micros += (remainder + half - 1 + (micros & 1)) >> shift;
  } else if (shift < 74) {
    const uint128 product = static_cast<uint128>(m) * 1000000u;
    micros = static_cast<std::uint64_t>(product >> shift);
    const uint128 remainder = product & ((uint128{1} << shift) - 1);
    const uint128 half = uint128{1} << (shift - 1);
    if (remainder > half || (remainder == half && (micros & 1))) ++micros;
  }

  // The sign bit alone decides the minus: -0.0 and -1e-9 print "-0.000000".
  // Written always and kept by advancing past it or not: mean-removed values
  // change sign at random, and a branch on it would be mispredicted half the
  // time.
  *out = '-';
  out += bits >> 63;
  const std::uint64_t integer = micros / 1000000;
  const auto decimals = static_cast<std::uint32_t>(micros - integer * 1000000);
  if (integer < 10) {
    *out++ = static_cast<char>('0' + integer);
  } else if (integer < 100) {
    put_pair(out, static_cast<unsigned>(integer));
    out += 2;
  } else if (integer < 1000) {
    const auto hundreds = static_cast<unsigned>(integer / 100);
    *out = static_cast<char>('0' + hundreds);
    put_pair(out + 1, static_cast<unsigned>(integer) - 100 * hundreds);
    out += 3;
  } else {
    out = write_decimal(out, integer);
  }
  // The six decimals as two triples: the quotient and remainder by 1000
  // (the quotient by a fixed-point reciprocal: decimals * 1073742 / 2^30,
  // exact for every decimals below 10^6 since 1073742 exceeds 2^30 / 1000 by
  // 0.18 only, which adds less than 10^6 * 0.18 / 2^30 < 0.001 to it), each
  // copied from a table of "000" to "999" with one four-byte move (its
  // fourth byte is overwritten next or lies past the end).
  // FormatFixed6.MatchesPrintfForEverySixDecimalFraction tries all 10^6
  // values.
  assert(decimals < 1000000);
  const auto high =
      static_cast<std::uint32_t>((std::uint64_t{decimals} * 1073742u) >> 30);
  const std::uint32_t low = decimals - high * 1000u;
  *out = '.';
  std::memcpy(out + 1, kDigitTriples.text + 4 * high, 4);
  std::memcpy(out + 4, kDigitTriples.text + 4 * low, 4);
  return out + 7;
}

char* format_g9_4(char* out, double v) noexcept {
  char text[32];
  char* end;
  if (!std::isfinite(v)) {
    end = format_non_finite(text, v);
  } else {
    const auto res = std::to_chars(text, text + sizeof text, v,
                                   std::chars_format::general, 4);
    end = res.ptr;
  }
  const std::size_t len = static_cast<std::size_t>(end - text);
  for (std::size_t pad = len; pad < 9; ++pad) *out++ = ' ';
  std::memcpy(out, text, len);
  return out + len;
}

char* format_long(char* out, long v) noexcept {
  return std::to_chars(out, out + kMaxLongChars, v).ptr;
}

}  // namespace varnex
