// Number formatting against the C library: every formatter must produce the
// bytes of snprintf for its format, on large random and adversarial sets.
//
// The default run covers about ten million values per formatter family and
// stays within seconds; VARNEX_LONG_TESTS multiplies the random sets.
#include "number_format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "number_test_support.hpp"
#include "test_support.hpp"

namespace varnex {
namespace {

using namespace varnex_test;

// Steps `ulps` representable doubles up (positive) or down (negative).
double step_ulps(double v, int ulps) {
  const double toward = ulps > 0 ? HUGE_VAL : -HUGE_VAL;
  for (int i = 0; i < std::abs(ulps); ++i) v = std::nextafter(v, toward);
  return v;
}

// NaN with the sign bit set; glibc prints it as "-nan".
double negative_nan() {
  return std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);
}

// ---------------------------------------------------------------------------
// format_fixed6 against "%lf"

void check_fixed6(double v, MismatchLog& log) {
  char want[400];
  std::snprintf(want, sizeof want, "%lf", v);
  char got[kMaxNumberChars];
  char* end = format_fixed6(got, v);
  const std::string_view text(got, static_cast<std::size_t>(end - got));
  if (text != want) {
    log.add("format_fixed6(" + hexfloat(v) + "): got \"" + std::string(text) +
            "\", printf gives \"" + want + "\"");
  }
}

TEST(FormatFixed6, MatchesPrintfOnSpecialValues) {
  // Expected texts are spelled out where they show a rule: ties to even at
  // the seventh decimal, the sign of values that round to zero, non-finites.
  const struct {
    double value;
    const char* expected;  // nullptr: printf alone decides
  } cases[] = {
      {0.0, "0.000000"},
      {-0.0, "-0.000000"},
      {-1e-9, "-0.000000"},
      {1e-9, "0.000000"},
      {0.0000005, "0.000000"},  // binary value below tie
      {-0.0000005, "-0.000000"},
      {0.0000015, "0.000002"},  // binary value above tie
      {1.0 / 128, "0.007812"},  // exact tie, even below
      {3.0 / 128, "0.023438"},  // exact tie, even above
      {-5.0 / 128, "-0.039062"},
      {1234567.0078125, "1234567.007812"},
      {9.9999995, nullptr},
      {999999.9999995, nullptr},
      {0.9999995, nullptr},
      {1.0, "1.000000"},
      {-2.5, "-2.500000"},
      {0.001, "0.001000"},
      {1e6, "1000000.000000"},
      {std::ldexp(1.0, 43), "8796093022208.000000"},
      {std::ldexp(1.0, 43) - 1.0 / 512, nullptr},
      {std::ldexp(1.0, 53), "9007199254740992.000000"},
      {std::ldexp(1.0, 64), "18446744073709551616.000000"},
      {1e13, "10000000000000.000000"},
      {1e22, "10000000000000000000000.000000"},
      {1e23, "99999999999999991611392.000000"},
      {1e300, nullptr},
      {-1e300, nullptr},
      {DBL_MAX, nullptr},
      {-DBL_MAX, nullptr},
      {std::ldexp(1.0, 1023), nullptr},
      {DBL_MIN, "0.000000"},
      {-DBL_MIN, "-0.000000"},
      {std::numeric_limits<double>::denorm_min(), "0.000000"},
      {-std::numeric_limits<double>::denorm_min(), "-0.000000"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {negative_nan(), "-nan"},
      {0.0 / std::atof("0"), nullptr},  // the NaN that 0/0 yields
  };
  MismatchLog log;
  for (const auto& c : cases) {
    check_fixed6(c.value, log);
    if (c.expected) {
      char got[kMaxNumberChars];
      char* end = format_fixed6(got, c.value);
      EXPECT_EQ(std::string(got, end), c.expected) << hexfloat(c.value);
    }
  }
  EXPECT_EQ(log.count(), 0);

  char text[kMaxNumberChars];
  EXPECT_EQ(format_fixed6(text, -DBL_MAX) - text, 309 + 1 + 1 + 6)
      << "the longest text must fit kMaxNumberChars";
}

TEST(FormatFixed6, MatchesPrintfNearPowersOfTenAndBinaryLimits) {
  MismatchLog log;
  for (int k = -12; k <= 308; ++k) {
    const double p = std::pow(10.0, k);
    for (double base : {p, p - 5e-7, p + 5e-7, p - 0.5, p * 0.9999995}) {
      for (int u = -4; u <= 4; ++u) {
        check_fixed6(step_ulps(base, u), log);
        check_fixed6(-step_ulps(base, u), log);
      }
    }
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    for (int u = -2; u <= 2; ++u) {
      check_fixed6(step_ulps(p, u), log);
      check_fixed6(-step_ulps(p, u), log);
    }
  }
  EXPECT_EQ(log.count(), 0);
}

// Every exact tie at the seventh decimal is an odd multiple of 1/128:
// v * 10^6 = n + 1/2 means v = (2n + 1) / (2^7 * 5^6), and a double is
// dyadic, so 5^6 must divide 2n + 1.
TEST(FormatFixed6, RoundsExactTiesToEven) {
  Rng rng(kSeed);
  MismatchLog log;
  const long count = 1'000'000 * kScale;
  for (long i = 0; i < count; ++i) {
    const int width = 1 + static_cast<int>(rng() % 53);
    const std::uint64_t odd = (rng() >> (64 - width)) | 1;
    const double tie = random_sign(rng, static_cast<double>(odd) / 128);
    check_fixed6(tie, log);
    check_fixed6(std::nextafter(tie, HUGE_VAL), log);
    check_fixed6(std::nextafter(tie, -HUGE_VAL), log);
  }
  EXPECT_EQ(log.count(), 0) << "of " << 3 * count << " values";
}

// Every one of the 10^6 possible six-decimal endings, behind integer parts
// of one, two and more digits: k / 10^6 lies within far less than half a
// unit of the sixth decimal of its nearest double, so printf shows k.
TEST(FormatFixed6, MatchesPrintfForEverySixDecimalFraction) {
  MismatchLog log;
  for (std::uint32_t k = 0; k < 1'000'000; ++k) {
    const double fraction = k / 1e6;
    check_fixed6(fraction, log);
    check_fixed6(-(7 + fraction), log);
    check_fixed6(42 + fraction, log);
    check_fixed6(123456 + fraction, log);
  }
  EXPECT_EQ(log.count(), 0);
}

TEST(FormatFixed6, MatchesPrintfOnRandomValues) {
  Rng rng(kSeed + 1);
  MismatchLog log;
  long checked = 0;
  // Any bit pattern: mostly tiny or huge magnitudes, some NaNs.
  for (long i = 0; i < 1'000'000 * kScale; ++i, ++checked)
    check_fixed6(from_bits(rng()), log);
  // Magnitudes that recorder data has: 1e-9 to 1e6.
  for (long i = 0; i < 4'000'000 * kScale; ++i, ++checked)
    check_fixed6(random_sign(rng, log_uniform(rng, -9, 6)), log);
  // Near a value with six decimals, n / 10^6 give or take a few ulps, for
  // n of 1 to 19 digits: the sixth decimal is where the rounding falls.
  for (long i = 0; i < 4'000'000 * kScale; ++i, ++checked) {
    std::uint64_t n = rng();
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    n %= limit;
    const double near = static_cast<double>(n) / 1e6;
    const int ulps = static_cast<int>(rng() % 7) - 3;
    check_fixed6(random_sign(rng, step_ulps(near, ulps)), log);
  }
  // Just below and above a half at the seventh decimal.
  for (long i = 0; i < 1'000'000 * kScale; ++i, ++checked) {
    const double n = static_cast<double>(rng() % 10'000'000'000'000ULL);
    const double half = (n + 0.5) / 1e6;
    const int ulps = static_cast<int>(rng() % 5) - 2;
    check_fixed6(random_sign(rng, step_ulps(half, ulps)), log);
  }
  EXPECT_EQ(log.count(), 0) << "of " << checked << " values";
}

// ---------------------------------------------------------------------------
// format_g9_4 against "%9.4g"

void check_g9_4(double v, MismatchLog& log) {
  char want[64];
  std::snprintf(want, sizeof want, "%9.4g", v);
  char got[kMaxNumberChars];
  char* end = format_g9_4(got, v);
  const std::string_view text(got, static_cast<std::size_t>(end - got));
  if (text != want) {
    log.add("format_g9_4(" + hexfloat(v) + "): got \"" + std::string(text) +
            "\", printf gives \"" + want + "\"");
  }
}

TEST(FormatG94, MatchesPrintfOnSpecialAndBoundaryValues) {
  const struct {
    double value;
    const char* expected;  // nullptr: printf alone decides
  } cases[] = {
      {0.0, "        0"},
      {-0.0, "       -0"},
      {1.5811388300841898, "    1.581"},
      {2.3979157616563596, "    2.398"},
      {3.0, "        3"},
      {9999.5, "    1e+04"},  // rounds up into the exponent
      {9999.4, "     9999"},
      {1234.5, "     1234"},  // exact tie, even below
      {1235.5, "     1236"},
      {0.0001, "   0.0001"},
      {0.00001, "    1e-05"},
      {0.000099995, nullptr},
      {0.00009999, "9.999e-05"},
      {123456.0, "1.235e+05"},
      {1e100, "   1e+100"},
      {-1.234e-300, "-1.234e-300"},
      {DBL_MAX, nullptr},
      {DBL_MIN, nullptr},
      {std::numeric_limits<double>::denorm_min(), nullptr},
      {HUGE_VAL, "      inf"},
      {-HUGE_VAL, "     -inf"},
      {std::numeric_limits<double>::quiet_NaN(), "      nan"},
      {negative_nan(), "     -nan"},
  };
  MismatchLog log;
  for (const auto& c : cases) {
    check_g9_4(c.value, log);
    if (c.expected) {
      char got[kMaxNumberChars];
      char* end = format_g9_4(got, c.value);
      EXPECT_EQ(std::string(got, end), c.expected) << hexfloat(c.value);
    }
  }
  // The switch between fixed and exponent form sits at 1e-4 and 1e4, after
  // rounding to four digits.
  for (int k = -330; k <= 308; ++k) {
    const double p = std::pow(10.0, k);
    for (double base : {p, p * 0.99995, p * 0.9999, p * 1.0005}) {
      for (int u = -3; u <= 3; ++u) {
        check_g9_4(step_ulps(base, u), log);
        check_g9_4(-step_ulps(base, u), log);
      }
    }
  }
  EXPECT_EQ(log.count(), 0);
}

TEST(FormatG94, MatchesPrintfOnRandomValues) {
  Rng rng(kSeed + 2);
  MismatchLog log;
  long checked = 0;
  for (long i = 0; i < 300'000 * kScale; ++i, ++checked)
    check_g9_4(from_bits(rng()), log);
  for (long i = 0; i < 300'000 * kScale; ++i, ++checked)
    check_g9_4(random_sign(rng, log_uniform(rng, -12, 12)), log);
  // Halfway between two four-digit values, k.5 * 10^j, give or take ulps.
  for (long i = 0; i < 500'000 * kScale; ++i, ++checked) {
    const double k = 1000 + static_cast<double>(rng() % 9000) + 0.5;
    const int j = static_cast<int>(rng() % 620) - 310;
    const double half = k * std::pow(10.0, j);
    const int ulps = static_cast<int>(rng() % 5) - 2;
    check_g9_4(random_sign(rng, step_ulps(half, ulps)), log);
  }
  EXPECT_EQ(log.count(), 0) << "of " << checked << " values";
}

// ---------------------------------------------------------------------------
// format_long against "%ld"

TEST(FormatLong, MatchesPrintf) {
  std::vector<long> values = {
      0,    1,         -1,         9,         10,        -10,      99,      100,
      -100, 123456789, -123456789, INT32_MAX, INT32_MIN, LONG_MAX, LONG_MIN};
  Rng rng(kSeed + 3);
  for (int i = 0; i < 100'000; ++i) {
    // Every digit count equally often.
    values.push_back(static_cast<long>(rng()) >> (rng() % 64));
  }
  MismatchLog log;
  for (long v : values) {
    char want[32];
    std::snprintf(want, sizeof want, "%ld", v);
    char got[32];
    char* end = format_long(got, v);
    if (std::string_view(got, static_cast<std::size_t>(end - got)) != want)
      log.add("format_long(" + std::string(want) + "): got \"" +
              std::string(got, end) + "\"");
  }
  EXPECT_EQ(log.count(), 0);
}

}  // namespace
}  // namespace varnex
