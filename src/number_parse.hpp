// Number parsing: the numbers the converter reads, from the export's data
// rows and record headers and from the dialogue's answers.
//
// Every parser here reads exactly the syntax the input format allows and
// converts as strtod/strtol would. The tests (number_parse_test.cpp) hold
// them to that against strtod on large random and adversarial sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion_mode.hpp"

namespace varnex {

// True for the characters C's isspace accepts in the "C" locale:
// blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_c_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_c_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// What scanf steps over before a number: white space, then one optional
// sign. `peek()` gives the next byte as an int, or -1 at the end of the
// input; `skip()` consumes it. Returns true when the sign was a minus.
template <typename Peek, typename Skip>
bool skip_space_and_sign(Peek&& peek, Skip&& skip) {
  int c = peek();
  while (c >= 0 && is_c_space(static_cast<char>(c))) {
    skip();
    c = peek();
  }
  if (c != '+' && c != '-') return false;
  skip();
  return c == '-';
}

// The same over the text [p, end): returns the position after what was
// skipped and sets `negative` when the sign was a minus.
inline const char* skip_space_and_sign(const char* p, const char* end,
                                       bool& negative) noexcept {
  negative = skip_space_and_sign(
      [&p, end] { return p < end ? static_cast<unsigned char>(*p) : -1; },
      [&p] { ++p; });
  return p;
}

// The digits of one "%ld" item, taken one at a time as scanf takes them, and
// the value they give, saturated to the signed 32-bit range: past that range
// the magnitude stops growing, while the reader still consumes every digit.
class LongDigits {
 public:
  void add(char digit) noexcept {
    if (magnitude_ < kBeyondRange) magnitude_ = magnitude_ * 10 + (digit - '0');
  }
  std::int32_t value(bool negative) const noexcept;

 private:
  static constexpr std::int64_t kBeyondRange = std::int64_t{1} << 32;
  std::int64_t magnitude_ = 0;
};

// One data-row number as "%lf" takes it: leading white space, then an
// optional sign, digits with an optional decimal point (at least one digit),
// then optionally "e"/"E", an optional sign and at least one digit. Words for
// infinity or not-a-number and hexadecimal forms are not numbers. An exponent
// marker not followed by a digit (after an optional sign) is not part of the
// number: "1e,2" reads 1 and stops before "e".
//
// On a match the value is what strtod gives for the matched text (including
// +-inf on overflow and subnormals or signed zero on underflow), it is stored
// in *dest and the position after the number is returned. Without a match
// *dest is left unchanged and nullptr is returned. Reads no further than
// `end`; the text need not be terminated.
const char* parse_row_number(const char* p, const char* end,
                             double* dest) noexcept;

// A whole data row as the recorder writes it: four numbers in the shape it
// writes every number in ("%e": an optional sign, one digit, a point, six
// digits, a lower-case "e", a sign and two digits, with a power of ten that
// a double holds exactly), separated by commas and ended by "\n" or "\r\n".
// Such a row always holds "e-" or "e+", so it is a taken row. Stores the
// four values as parse_row_number reads them and returns the position after
// the line feed; returns nullptr for any other text (an upper-case "E"
// included), which the row-by-row path then reads.
const char* parse_recorder_row(const char* p, const char* end,
                               double values[4]) noexcept;

// parse_recorder_row in vector registers, for rows with at least 64 bytes
// of text from `p` on: finds the commas and the line end of the row in two
// 32-byte loads, checks the four numbers' shapes and reads their digits all
// at once. Returns what parse_recorder_row returns and stores the same
// values, or returns nullptr without storing anything where it cannot tell
// (fewer than 64 bytes left, or a row parse_recorder_row declines), so the
// caller then asks parse_recorder_row. Call it only where the run's tier is
// Tier::kAvx2 or wider; off x86-64 it declines every row.
const char* parse_recorder_row_vector(const char* p, const char* end,
                                      double values[4]) noexcept;

// parse_recorder_row_vector in 512-bit and mask registers: the same rows
// taken with the same values, the same ones declined, in fewer steps. Call
// it only where the run's tier is Tier::kAvx512.
const char* parse_recorder_row_wide(const char* p, const char* end,
                                    double values[4]) noexcept;

// Where rows go: consecutive slots of the four arrays, from these on.
struct RowSlots {
  double* t;
  double* x;
  double* y;
  double* z;
};

// Parses rows of the recorder's own shape (see parse_recorder_row) from `p`
// on into slots 0, 1, ... of `to`, at most `room` of them, the channel values
// times `scale`, as the store keeps them, each row read by the widest reading
// `tier` allows. Stops before the first row of any other shape and before
// one that `end` cuts. Advances `p` past the rows taken and returns how many
// they are. With `sums`, adds each stored channel value to its sum there, in
// slot order.
std::size_t parse_recorder_rows(Tier tier, const char*& p, const char* end,
                                RowSlots to, std::size_t room, double scale);
std::size_t parse_recorder_rows(Tier tier, const char*& p, const char* end,
                                RowSlots to, std::size_t room, double scale,
                                double (&sums)[3]);

// One "%ld" as scanf matches it inside a line: skip white space, then an
// optional sign and decimal digits. Values beyond the signed 32-bit range
// saturate at its bounds. On a match stores into *dest and returns the
// position after the digits; otherwise returns nullptr and leaves *dest.
const char* scan_long(const char* p, const char* end,
                      std::int32_t* dest) noexcept;

}  // namespace varnex
