// Number parsing against the C library: every parser must give the value
// (bit for bit) and the end position of strtod/strtol, on large random and
// adversarial sets.
//
// The default run stays within seconds; VARNEX_LONG_TESTS multiplies the
// random sets.
#include "number_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "number_test_support.hpp"
#include "test_support.hpp"

namespace varnex {
namespace {

using namespace varnex_test;

// ---------------------------------------------------------------------------
// parse_row_number against strtod

// Parses `text` from a heap copy of exactly its size
// (so that AddressSanitizer sees any read past the end) and compares with
// strtod on a terminated copy: the value's bits and the end position, or
// that neither finds a number.
void check_parse_bounded(std::string_view text, MismatchLog& log) {
  const std::string terminated(text);
  char* strtod_end = nullptr;
  const double want = std::strtod(terminated.c_str(), &strtod_end);
  const std::ptrdiff_t want_used = strtod_end - terminated.c_str();

  std::unique_ptr<char[]> exact(new char[text.size()]);
  if (!text.empty()) std::memcpy(exact.get(), text.data(), text.size());
  double got = -12345.0;
  const char* end =
      parse_row_number(exact.get(), exact.get() + text.size(), &got);
  const std::ptrdiff_t used = end ? end - exact.get() : 0;
  const bool same = end ? used == want_used && bits_of(got) == bits_of(want)
                        : want_used == 0 && bits_of(got) == bits_of(-12345.0);
  if (!same) {
    log.add("parse_row_number(\"" + escaped(text) + "\"): " +
            (end ? hexfloat(got) + " after " + std::to_string(used) + " chars"
                 : std::string("no number")) +
            "; strtod: " + hexfloat(want) + " after " +
            std::to_string(want_used));
  }
}

std::string random_digits(Rng& rng, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// A number in the syntax of a data row, followed by what ends it.
std::string random_number_text(Rng& rng) {
  static const char* const kSpaces = " \t\n\v\f\r";
  static const char* const kSigns[] = {"", "", "+", "-"};
  static const char* const kEndings[] = {"",  ",",  ", 2.0e-01", " ",  "\r\n",
                                         "e", "e+", "E-",        "e,", "x",
                                         ";", ".",  "+",         "-3"};
  std::string s;
  if (rng() % 8 == 0) {
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n)
      s += kSpaces[rng() % 6];
  }
  s += kSigns[rng() % 4];
  switch (rng() % 4) {
    case 0: {  // the export's own shape: d.dddddde+dd
      s += static_cast<char>('0' + rng() % 10);
      s += '.';
      s += random_digits(rng, 6);
      s += (rng() & 1) ? "e-" : "e+";
      s += random_digits(rng, 2);
      break;
    }
    case 1:
    case 2: {  // digits around an optional point, optional exponent
      const int int_digits = static_cast<int>(rng() % 22);
      const bool point = int_digits == 0 || rng() % 4 != 0;
      const int frac_digits =
          static_cast<int>(rng() % 22) + (int_digits == 0 ? 1 : 0);
      s += random_digits(rng, int_digits);
      if (point) {
        s += '.';
        s += random_digits(rng, frac_digits);
      }
      if (rng() % 3 != 0) {
        s += (rng() & 1) ? 'e' : 'E';
        s += kSigns[rng() % 4];
        switch (rng() % 4) {
          case 0:
            s += std::to_string(rng() % 400);
            break;
          case 1:
            s += random_digits(rng, 1 + static_cast<int>(rng() % 25));
            break;
          default:
            s += std::to_string(rng() % 30);
            break;
        }
      }
      break;
    }
    default: {  // long digit strings, up to 90 characters
      const int total = 20 + static_cast<int>(rng() % 70);
      const int point_at = static_cast<int>(rng() % (total + 1));
      std::string digits = random_digits(rng, total);
      if (rng() & 1) {  // leading zeros, before or after the point
        const std::size_t zeros = rng() % static_cast<std::size_t>(total);
        digits.replace(0, zeros, zeros, '0');
      }
      s += digits.substr(0, static_cast<std::size_t>(point_at));
      s += '.';
      s += digits.substr(static_cast<std::size_t>(point_at));
      if (rng() & 1) {
        s += "e";
        s += kSigns[rng() % 4];
        s += std::to_string(rng() % 340);
      }
      break;
    }
  }
  s += kEndings[rng() % (sizeof kEndings / sizeof kEndings[0])];
  return s;
}

// The exact decimal midpoint between a double and its successor (an x87 long
// double holds it exactly), cut to a random number of digits, or that text
// moved one unit up or down in its last digit.
std::string midpoint_text(Rng& rng) {
  const double v = log_uniform(rng, -30, 30);
  const long double next = std::nextafter(v, HUGE_VAL);
  const long double mid = v + (next - v) / 2;
  const int precision = 16 + static_cast<int>(rng() % 70);
  char text[160];
  std::snprintf(text, sizeof text, "%.*Le", precision, mid);
  std::string s = text;
  const std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  const std::string exponent = s.substr(e);
  switch (rng() % 3) {
    case 0: {  // one unit in the last digit up, without a carry
      char& last = mantissa.back();
      if (last != '9') ++last;
      break;
    }
    case 1: {
      char& last = mantissa.back();
      if (last != '0') --last;
      break;
    }
    default:
      break;
  }
  return std::string((rng() & 1) ? "-" : "") + mantissa + exponent;
}

TEST(ParseRowNumber, SyntaxOfADataRowNumber) {
  constexpr double kUnchanged = -777.25;
  const struct {
    const char* text;
    int used;  // characters taken; -1: no number
    double value;
  } cases[] = {
      {"1.000000e-03,", 12, 0.001},
      {"2e-3,+3", 4, 0.002},
      {"+3", 2, 3.0},
      {".5", 2, 0.5},
      {"-4.", 3, -4.0},
      {"5.,", 2, 5.0},
      {"-.25e1", 6, -2.5},
      {"1E5", 3, 1e5},
      {"1e,2", 1, 1.0},  // marker without digits: not part
      {"1e+", 1, 1.0},
      {"1e-,", 1, 1.0},
      {"1e", 1, 1.0},
      {"1 e5", 1, 1.0},
      {"1e5e3", 3, 1e5},
      {"1..2", 2, 1.0},
      {"1.5.3", 3, 1.5},
      {"1,5", 1, 1.0},
      {"0x1p3", 1, 0.0},  // no hexadecimal forms
      {"007", 3, 7.0},
      {" \t\n\v\f\r42", 8, 42.0},  // all six white-space characters
      {"inf", -1, 0},
      {"-inf", -1, 0},
      {"nan", -1, 0},
      {"infinity", -1, 0},
      {"-", -1, 0},
      {"+", -1, 0},
      {".", -1, 0},
      {"+.", -1, 0},
      {".e5", -1, 0},
      {"+-3", -1, 0},
      {"- 3", -1, 0},
      {"", -1, 0},
      {"   ", -1, 0},
      {",1", -1, 0},
      {"e5", -1, 0},
  };
  for (const auto& c : cases) {
    double dest = kUnchanged;
    const std::string_view text = c.text;
    const char* end =
        parse_row_number(text.data(), text.data() + text.size(), &dest);
    if (c.used < 0) {
      EXPECT_EQ(end, nullptr) << '"' << escaped(text) << '"';
      EXPECT_EQ(bits_of(dest), bits_of(kUnchanged))
          << '"' << escaped(text) << '"';
    } else {
      ASSERT_NE(end, nullptr) << '"' << escaped(text) << '"';
      EXPECT_EQ(end - text.data(), c.used) << '"' << escaped(text) << '"';
      EXPECT_EQ(bits_of(dest), bits_of(c.value))
          << '"' << escaped(text) << "\" gave " << hexfloat(dest);
    }
  }
}

TEST(ParseRowNumber, ReadsNoFurtherThanTheEnd) {
  // The byte after `end` would extend the number in each case.
  const struct {
    const char* buffer;
    int length;
    int used;  // -1: no number
    double value;
  } cases[] = {
      {"1.25", 3, 3, 1.2}, {"12345", 2, 2, 12.0},  {"1e5", 2, 1, 1.0},
      {"1e+5", 3, 1, 1.0}, {"2.5e-07", 6, 6, 2.5}, {"-5", 1, -1, 0},
      {" 7", 1, -1, 0},    {".5", 1, -1, 0},       {"9", 0, -1, 0},
  };
  for (const auto& c : cases) {
    // A copy on the heap of exactly `length` bytes, so that reading past
    // the end shows under AddressSanitizer too.
    const auto length = static_cast<std::size_t>(c.length);
    std::unique_ptr<char[]> text(new char[length]);
    std::memcpy(text.get(), c.buffer, length);
    double dest = -1.0;
    const char* end =
        parse_row_number(text.get(), text.get() + c.length, &dest);
    if (c.used < 0) {
      EXPECT_EQ(end, nullptr) << c.buffer << " cut at " << c.length;
      EXPECT_EQ(dest, -1.0);
    } else {
      ASSERT_NE(end, nullptr) << c.buffer << " cut at " << c.length;
      EXPECT_EQ(end - text.get(), c.used) << c.buffer << " cut at " << c.length;
      EXPECT_EQ(bits_of(dest), bits_of(c.value)) << hexfloat(dest);
    }
  }
  // Same with the whole number: a buffer cut right after its last digit.
  const char full[] = "-3.141593e+00";
  double dest = 0;
  const char* end = parse_row_number(full, full + 13, &dest);
  EXPECT_EQ(end, full + 13);
  EXPECT_EQ(dest, -3.141593);
}

TEST(ParseRowNumber, MatchesStrtodAtTheLimitsOfADouble) {
  const char* const texts[] = {
      "9007199254740993",             // halfway between 2^53 and 2^53 + 2
      "9007199254740993.0000000001",  // just above halfway
      "9007199254740995",             // halfway, rounds up to even
      "9007199254740992",
      "18446744073709551615",  // 2^64 - 1: more than 19 digits of room
      "18446744073709551616",
      "99999999999999999999",
      "1e22",
      "1e23",
      "9007199254740991e22",
      "9007199254740993e-22",
      "123456789012345678e-5",
      "1e400",
      "-1e400",
      "1e309",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "179769313486231580793728971405303415079934132710037826936173778980444"
      "968292764750946649017977587207096330286416692887910946555547851940402"
      "630657488671505820681908902000708383676273854845817711531764475730270"
      "069855571366959622842914819860834936475292719074168444365510704342711"
      "559699508093042880177904174497792",  // halfway above DBL_MAX
      "1e-400",
      "-1e-400",
      "1e-320",
      "-1e-320",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",  // just below half the least subnormal
      "2.4703282292062328e-324",  // just above
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "0e999999999999",
      "-0",
      "-0.0e-5",
      "0.0000000000000000000000000",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "0.00000000000000000000000000000000000000000000000000000000000000001e65",
      "100000000000000000000000000000000000000000000000000e-50",
      "1.000000e-03",
      "9.810000e+00",
      "-1.200000e+00",
      "2.500000e-01",
      "0.1",
      "0.3",
      "3.0e-01",
      "1.0E-03",
      "4.35",
      "8.589973e9",
      "1e-7",
      "0.000001",
      "5e-324",
      "7e-22",
      "7e22",
  };
  MismatchLog log;
  for (const char* text : texts) check_parse_bounded(text, log);
  EXPECT_EQ(log.count(), 0);
}

TEST(ParseRowNumber, MatchesStrtodOnRandomTexts) {
  Rng rng(kSeed + 4);
  MismatchLog log;
  long checked = 0;
  for (long i = 0; i < 1'000'000 * kScale; ++i, ++checked)
    check_parse_bounded(random_number_text(rng), log);
  for (long i = 0; i < 200'000 * kScale; ++i, ++checked)
    check_parse_bounded(midpoint_text(rng), log);
  // Every double printed as the export prints it, and with 17 digits.
  char text[64];
  for (long i = 0; i < 300'000 * kScale; ++i, checked += 2) {
    const double v = from_bits(rng());
    if (!std::isfinite(v)) continue;
    std::snprintf(text, sizeof text, "%e", v);
    check_parse_bounded(text, log);
    std::snprintf(text, sizeof text, "%.16e", v);
    check_parse_bounded(text, log);
  }
  EXPECT_EQ(log.count(), 0) << "of " << checked << " texts";
}

// The recorder writes every number as "%e", d.dddddde+dd, and that shape has
// a reading of its own; each case here is that shape or one change away.
TEST(ParseRowNumber, RecorderShapeAndItsNearMissesMatchStrtod) {
  const char* const texts[] = {
      "1.000000e-03",   "-1.200000e+00",    "+9.810000e+00",  "9.999999E+28",
      "1.000000e+28",   "9.999999e+29",     "1.000000e-16",   "1.000000e-17",
      "9.999999e-17",   "4.940656e-99",     "1.797693e+99",   "0.000000e+00",
      "-0.000000e+00",  "-0.000000e-99",    "0.000000e+99",   "1.000000e+051",
      "1.000000e-05,",  "1.000000e-05\r\n", "1.000000e-05 7", "1.000000e-05.5",
      "1.000000e-05e5", "1.000000e+5,",     "1.000000e+0",    "1.000000e05,1",
      "1.000000e+,05",  "1.000000f+05",     "1.00000e+05,",   "1.0000000e+05",
      "12.000000e+05",  "1,000000e+05",     "1.00a000e+05",   "1.000000e+0a",
      "1.000000-e+05",  "1/000000e+05",     "1.000:00e+05",   "-+1.000000e+05",
      " 1.000000e+05",  "\t-2.500000e-01",  ".1000000e+05",   "1.000000e-22",
  };
  MismatchLog log;
  for (const char* text : texts) check_parse_bounded(text, log);
  EXPECT_EQ(log.count(), 0);
}

TEST(ParseRowNumber, RecorderShapeWithOneByteChangedOrCutMatchesStrtod) {
  // Bytes next to the digits, the point, the marker and the signs in the
  // character set, bytes with the top bit set, and white space. No 'x':
  // strtod would read "0x..." as hexadecimal, which a data row does not.
  const std::string replacements =
      std::string("0159./:,+-eEdDfF* ") + '\0' + '\t' + "\x80\xff\xb0\xae";
  Rng rng(kSeed + 5);
  MismatchLog log;
  long checked = 0;
  char text[32];
  for (long i = 0; i < 100'000 * kScale; ++i) {
    const double v = random_sign(rng, log_uniform(rng, -30, 30));
    std::snprintf(text, sizeof text, (rng() & 1) ? "%e" : "%E", v);
    std::string s = text;
    if (rng() % 4 == 0) s = "+" + s;
    if (rng() % 2 == 0) {
      s[rng() % s.size()] = replacements[rng() % replacements.size()];
    } else if (rng() % 2 == 0) {
      s += static_cast<char>('0' + rng() % 10);  // one digit too many
    }
    // The whole text, every cut of it, and the text with a comma after.
    for (std::size_t cut = 0; cut <= s.size(); ++cut, ++checked)
      check_parse_bounded(std::string_view(s).substr(0, cut), log);
    check_parse_bounded(s + ",", log);
    ++checked;
  }
  EXPECT_EQ(log.count(), 0) << "of " << checked << " texts";
}

// ---------------------------------------------------------------------------
// parse_recorder_row against its definition: four numbers of the recorder's
// shape read by strtod, commas, then LF or CR LF.

// The length of a number of the recorder's shape at the start of `s`
// ([+-]?d.dddddde[+-]dd with a power of ten a double holds exactly), or 0.
// The marker is the lower-case "e" only: a row with an upper-case "E" is
// left to the one-line path, which decides whether it is a sample at all.
std::size_t recorder_number_length(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const char* const shape = "d.dddddde+dd";
  for (std::size_t k = 0; k < 12; ++k, ++i) {
    if (i >= s.size()) return 0;
    const char c = s[i];
    const bool fits = shape[k] == 'd'   ? c >= '0' && c <= '9'
                      : shape[k] == 'e' ? c == 'e'
                      : shape[k] == '+' ? c == '+' || c == '-'
                                        : c == '.';
    if (!fits) return 0;
  }
  const int exponent = (s[i - 2] - '0') * 10 + (s[i - 1] - '0');
  const int power = (s[i - 3] == '-' ? -exponent : exponent) - 6;
  return power >= -22 && power <= 22 ? i : 0;
}

// What parse_recorder_row must give for `text`: the bytes the row takes
// (0 for none) and its four values.
std::size_t expected_row(std::string_view text, double values[4]) {
  std::size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    const std::size_t len = recorder_number_length(text.substr(at));
    if (len == 0) return 0;
    values[k] = std::strtod(std::string(text.substr(at, len)).c_str(), nullptr);
    at += len;
    const char want = k < 3 ? ',' : '\n';
    if (k == 3 && at + 1 < text.size() && text[at] == '\r' &&
        text[at + 1] == '\n') {
      return at + 2;
    }
    if (at >= text.size() || text[at] != want) return 0;
    ++at;
  }
  return at;
}

// Checks parse_recorder_row on a heap copy of exactly `text` (so that
// AddressSanitizer sees any read past its end).
void check_recorder_row(std::string_view text, MismatchLog& log) {
  double want[4] = {0, 0, 0, 0};
  const std::size_t want_used = expected_row(text, want);
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  std::memcpy(exact.get(), text.data(), text.size());
  const auto check = [&](const char* name, auto parse, bool declines) {
    double got[4] = {0, 0, 0, 0};
    const char* end = parse(exact.get(), exact.get() + text.size(), got);
    const std::size_t used =
        end ? static_cast<std::size_t>(end - exact.get()) : 0;
    bool same = used == (declines ? 0 : want_used);
    for (int k = 0; same && used > 0 && k < 4; ++k)
      same = bits_of(got[k]) == bits_of(want[k]);
    if (!same) {
      log.add(std::string(name) + "(\"" + escaped(text) + "\") took " +
              std::to_string(used) + " bytes, expected " +
              std::to_string(want_used));
    }
  };
  check("parse_recorder_row", parse_recorder_row, false);
  // The vector readings must take exactly the rows parse_recorder_row takes
  // wherever 64 bytes are left, and decline every row where fewer are.
  if (detected_tier() >= Tier::kAvx2) {
    check("parse_recorder_row_vector", parse_recorder_row_vector,
          text.size() < 64);
  }
  if (detected_tier() >= Tier::kAvx512) {
    check("parse_recorder_row_wide", parse_recorder_row_wide, text.size() < 64);
  }
}

// Rows as the recorder writes them, with random signs and powers, then one
// byte changed, inserted or removed, and followed by more rows or cut at
// every length: rows with room for the whole-row reading and rows near the
// end of the text alike. Both readings of a row, one number at a time and
// in vector registers, are checked against strtod.
TEST(ParseRecorderRow, MatchesStrtodOnRowsAndTheirNearMisses) {
  const std::string replacements =
      std::string("0159./:,+-eEdD* \r\n") + '\0' + "\x80\xff\xb0";
  Rng rng(kSeed + 11);
  MismatchLog log;
  long checked = 0;
  char number[32];
  const auto random_row = [&] {
    std::string row;
    for (int k = 0; k < 4; ++k) {
      const double v = random_sign(rng, log_uniform(rng, -30, 30));
      std::snprintf(number, sizeof number, rng() % 8 ? "%e" : "%E", v);
      if (rng() % 8 == 0 && v >= 0) row += '+';
      row += number;
      row += k < 3 ? "," : (rng() % 2 ? "\n" : "\r\n");
    }
    return row;
  };
  for (long i = 0; i < 60'000 * kScale; ++i) {
    std::string row = random_row();
    switch (rng() % 4) {
      case 0:
        row[rng() % row.size()] = replacements[rng() % replacements.size()];
        break;
      case 1:
        row.insert(rng() % row.size(), 1,
                   replacements[rng() % replacements.size()]);
        break;
      case 2:
        row.erase(rng() % row.size(), 1);
        break;
      default:
        break;  // the row as written
    }
    const std::string text = row + random_row();
    check_recorder_row(text, log);
    ++checked;
    if (i % 16 == 0) {
      for (std::size_t cut = 0; cut < text.size(); ++cut, ++checked)
        check_recorder_row(std::string_view(text).substr(0, cut), log);
    }
  }
  EXPECT_EQ(log.count(), 0) << "of " << checked << " rows";
}

// ---------------------------------------------------------------------------
// scan_long

TEST(ScanLong, ReadsSignedDecimalSaturatingAtThe32BitBounds) {
  constexpr std::int32_t kUnchanged = -4242;
  const struct {
    const char* text;
    int used;  // characters taken; -1: no number
    std::int32_t value;
  } cases[] = {
      {"0", 1, 0},
      {"15", 2, 15},
      {"+5", 2, 5},
      {"-17,", 3, -17},
      {" \t\n\v\f\r42abc", 8, 42},
      {"007", 3, 7},
      {"12.5", 2, 12},
      {"2147483647", 10, INT32_MAX},
      {"2147483648", 10, INT32_MAX},
      {"-2147483648", 11, INT32_MIN},
      {"-2147483649", 11, INT32_MIN},
      {"4294967297", 10, INT32_MAX},  // not 1 (no wrap-around)
      {"-4294967297", 11, INT32_MIN},
      {"-99999999999", 12, INT32_MIN},
      {"99999999999999999999999", 23, INT32_MAX},  // beyond 64 bits too
      {"-", -1, 0},
      {"+", -1, 0},
      {"- 5", -1, 0},
      {"", -1, 0},
      {"   ", -1, 0},
      {"x1", -1, 0},
      {".5", -1, 0},
  };
  for (const auto& c : cases) {
    std::int32_t dest = kUnchanged;
    const std::string_view text = c.text;
    const char* end = scan_long(text.data(), text.data() + text.size(), &dest);
    if (c.used < 0) {
      EXPECT_EQ(end, nullptr) << '"' << escaped(text) << '"';
      EXPECT_EQ(dest, kUnchanged) << '"' << escaped(text) << '"';
    } else {
      ASSERT_NE(end, nullptr) << '"' << escaped(text) << '"';
      EXPECT_EQ(end - text.data(), c.used) << '"' << escaped(text) << '"';
      EXPECT_EQ(dest, c.value) << '"' << escaped(text) << '"';
    }
  }
  // The end bounds the digits: "123" cut after two characters reads 12.
  const char digits[] = {'1', '2', '3'};
  std::int32_t dest = 0;
  EXPECT_EQ(scan_long(digits, digits + 2, &dest), digits + 2);
  EXPECT_EQ(dest, 12);
  EXPECT_EQ(scan_long(digits, digits, &dest), nullptr);
}

}  // namespace
}  // namespace varnex
