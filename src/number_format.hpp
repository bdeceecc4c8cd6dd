// Number formatting: doubles and integers written as the converter's output
// files show them.
//
// Every formatter here produces the bytes that C's printf produces for the
// named format on glibc. The tests (number_format_test.cpp) hold them to that
// against snprintf on large random and adversarial sets.
#pragma once

#include <cstddef>
#include <limits>

namespace varnex {

// Room that any single formatted number below may need: "%lf" of the
// largest double prints 309 integer digits, a sign, a point and 6 decimals.
inline constexpr std::size_t kMaxNumberChars = 330;

// Room for one format_long text: a 64-bit long has at most 19 digits and a
// sign; the rest is slack.
inline constexpr std::size_t kMaxLongChars = 24;
static_assert(kMaxLongChars >= std::numeric_limits<long>::digits10 + 2);

// printf("%lf", v): fixed notation, six decimals, correctly rounded from the
// double's exact binary value (ties to even), "-0.000000" for negative values
// that round to zero, "inf", "-inf", "nan", "-nan".
// Writes at most kMaxNumberChars bytes at `out` and returns the end; the
// byte just past the end may be written too (it stays within those bytes).
char* format_fixed6(char* out, double v) noexcept;

// printf("%9.4g", v): at most four significant digits, exponent with at
// least two digits, right-aligned in a field of at least nine characters.
char* format_g9_4(char* out, double v) noexcept;

// printf("%ld", v). Writes at most kMaxLongChars bytes at `out`.
char* format_long(char* out, long v) noexcept;

}  // namespace varnex
