// Channel lines formatted four numbers at a time against printf and against
// the one-at-a-time lines, on ordinary and adversarial numbers: exact ties of
// the sixth decimal and their neighbours, the widths of the integer part,
// signed zeros, tiny, huge and non-finite numbers.
#include "channel_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "number_test_support.hpp"

namespace varnex {
namespace {

using namespace varnex_test;

std::string printf_fixed6(double v) {
  char text[400];
  const int len = std::snprintf(text, sizeof text, "%lf", v);
  return std::string(text, static_cast<std::size_t>(len));
}

// Numbers that test the proof of each text: exact ties of the sixth decimal
// (odd multiples of 1/128 are the only doubles whose product with 10^6 ends
// in exactly .5) and the doubles next to them, products within a few ulps
// of a tie, every width of the integer part up to where the texts need nine
// digits, and zeros, tiny, huge and non-finite numbers of both signs.
std::vector<double> adversarial_numbers(Rng& rng, long count) {
  std::vector<double> v;
  const auto with_neighbours = [&](double x) {
    for (double y : {x, std::nextafter(x, 0.0), std::nextafter(x, 1e300),
                     std::nextafter(std::nextafter(x, 1e300), 1e300)}) {
      v.push_back(y);
      v.push_back(-y);
    }
  };
  for (double x : {0.0,
                   5e-7,
                   4.9999999e-7,
                   1e-300,
                   4.9e-324,
                   2.2250738585072014e-308,
                   0x1p-22,
                   0x1p-20,
                   1.0,
                   9.9999995,
                   99.9999995,
                   999.9999995,
                   9999.9999995,
                   99999.9999995,
                   999999.9999995,
                   9999999.9999995,
                   99999999.9999995,
                   99999999.999999,
                   1e8,
                   1e14,
                   0x1p53,
                   1e300,
                   HUGE_VAL}) {
    with_neighbours(x);
  }
  v.push_back(std::nan(""));
  v.push_back(-std::nan(""));
  for (long i = 0; i < count; ++i) {
    switch (rng() % 5) {
      case 0:  // a tie at any magnitude up to 10^8
        with_neighbours(
            static_cast<double>(2 * (rng() % (std::uint64_t{1} << 33)) + 1) /
            128.0);
        break;
      case 1: {  // a product near a tie, computed, so a few ulps off
        const double micros = std::floor(log_uniform(rng, 0, 14));
        with_neighbours((micros + 0.5) / 1e6);
        break;
      }
      case 2:  // any bit pattern
        v.push_back(from_bits(rng()));
        break;
      default:  // values of every magnitude a record holds, and more
        v.push_back(random_sign(rng, log_uniform(rng, -12, 10)));
        break;
    }
  }
  return v;
}

TEST(FormatFixed6Four, GivesPrintfsTextOrDeclines) {
  if (detected_tier() < Tier::kAvx2) GTEST_SKIP() << "no AVX2 and FMA here";
  Rng rng(kSeed + 21);
  const std::vector<double> numbers =
      adversarial_numbers(rng, 400'000 * kScale);
  MismatchLog log;
  long proved = 0;
  for (std::size_t i = 0; i + 4 <= numbers.size(); i += 4) {
    FourFixed6Texts texts;
    if (!format_fixed6_four(&numbers[i], texts)) continue;
    ++proved;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string_view got(texts.text[k], texts.length[k]);
      const std::string want = printf_fixed6(numbers[i + k]);
      if (got != want) {
        log.add(hexfloat(numbers[i + k]) + ": \"" + std::string(got) +
                "\", printf \"" + want + "\"");
      }
    }
  }
  EXPECT_EQ(log.count(), 0);
  // A quarter of the groups hold only ordinary numbers; most of those must
  // be proved, or the lines would rarely take this path.
  EXPECT_GT(proved, 20'000 * kScale);
}

// Eight numbers at once are proved exactly when both their fours are, and
// then give the fours' texts, which the test above holds to printf's.
TEST(FormatFixed6Eight, GivesWhatTwoFoursGive) {
  if (detected_tier() < Tier::kAvx512) GTEST_SKIP() << "no AVX-512 here";
  Rng rng(kSeed + 23);
  std::vector<double> numbers = adversarial_numbers(rng, 400'000 * kScale);
  // Groups of ordinary values too, so that many eights are proved.
  for (int i = 0; i < 80'000 * static_cast<int>(kScale); ++i)
    numbers.push_back(random_sign(rng, log_uniform(rng, -7, 7)));
  MismatchLog log;
  long proved = 0;
  for (std::size_t i = 0; i + 8 <= numbers.size(); i += 8) {
    FourFixed6Texts fours[2];
    const bool want = format_fixed6_four(&numbers[i], fours[0]) &&
                      format_fixed6_four(&numbers[i + 4], fours[1]);
    EightFixed6Texts eight;
    const bool got = format_fixed6_eight(&numbers[i], eight);
    if (got != want) {
      log.add(hexfloat(numbers[i]) + "...: eight " +
              (got ? "proved" : "declined"));
      continue;
    }
    if (!got) continue;
    ++proved;
    for (std::size_t k = 0; k < 8; ++k) {
      const FourFixed6Texts& four = fours[k / 4];
      const std::string_view want_text(four.text[k % 4], four.length[k % 4]);
      const std::string_view got_text(eight.text[k], eight.length[k]);
      if (got_text != want_text) {
        log.add(hexfloat(numbers[i + k]) + ": \"" + std::string(got_text) +
                "\", four at once \"" + std::string(want_text) + "\"");
      }
    }
  }
  EXPECT_EQ(log.count(), 0);
  EXPECT_GT(proved, 8'000 * kScale);
}

TEST(FormatFixed6Four, ProvesOrdinaryNumbersAndDeclinesWhatItCannotProve) {
  if (detected_tier() < Tier::kAvx2) GTEST_SKIP() << "no AVX2 and FMA here";
  struct Case {
    double values[4];
    bool proved;
  };
  const Case cases[] = {
      {{0.0, -0.0, 1.5, -2.25e-3}, true},
      {{4100.999, 9.81, -0.12345649, 99999999.4}, true},
      {{1e-300, -1e-300, 4.9e-324, 0.0000004}, true},
      {{0.0078125, 0.0, 0.0, 0.0}, false},         // 7812.5 micro: a tie
      {{1.0, 2.0, 99999999.9999996, 3.0}, false},  // nine integer digits
      {{1.0, HUGE_VAL, 2.0, 3.0}, false},
      {{std::nan(""), 1.0, 2.0, 3.0}, false},
      {{1.0, 2.0, 3.0, 1e300}, false},
  };
  for (const Case& c : cases) {
    FourFixed6Texts texts;
    ASSERT_EQ(format_fixed6_four(c.values, texts), c.proved)
        << hexfloat(c.values[0]) << " " << hexfloat(c.values[2]);
    if (!c.proved) continue;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(std::string_view(texts.text[k], texts.length[k]),
                printf_fixed6(c.values[k]));
    }
  }
}

// The lines of records whose times rise, fall back or are not numbers, with
// adversarial or ordinary channel values, every choice of channels wanted, and
// output room that runs out in the middle.
TEST(PutLines, FourAndEightAtOnceGiveWhatOneAtATimeGives) {
  if (detected_tier() < Tier::kAvx2) GTEST_SKIP() << "no AVX2 and FMA here";
  using PutLines =
      std::int32_t (*)(const ChannelArrays&, std::int32_t, std::int32_t,
                       const bool[3], char* [3], const char* const[3], char*);
  std::vector<std::pair<const char*, PutLines>> fast_ways = {
      {"four at once", format_channel_lines_avx2}};
  if (detected_tier() >= Tier::kAvx512)
    fast_ways.emplace_back("eight at once", format_channel_lines_avx512);
  Rng rng(kSeed + 22);
  const std::size_t n = 60'000;
  for (int round = 0; round < 4 * static_cast<int>(kScale); ++round) {
    std::vector<double> t(n), x, y, z;
    double time = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto pick = rng() % 16;
      time = pick == 0   ? time - 0.5
             : pick == 1 ? from_bits(rng())
             : pick == 2 ? time
                         : time + (round % 2 ? 0.0078125 : 0.001);
      t[i] = time;
    }
    // Adversarial values in the first two rounds of four, where most lines
    // are declined; ordinary ones in the others, where most are proved.
    const auto values = [&] {
      if (round % 4 < 2) return adversarial_numbers(rng, static_cast<long>(n));
      std::vector<double> v(n);
      for (double& value : v) value = random_sign(rng, log_uniform(rng, -7, 7));
      return v;
    };
    x = values();
    y = values();
    z = values();
    ChannelArrays arrays{t.data(), x.data(), y.data(), z.data()};
    const double means[][3] = {{0.0, 0.0, 0.0},
                               {0.1, -9.81, 0.0078125},
                               {1e-9, 3.0, -1e7},
                               {0.0, 0.5e-6, 2.5}};
    for (int k = 0; k < 3; ++k) arrays.means[k] = means[round % 4][k];
    for (int mask = 1; mask < 8; ++mask) {
      const bool wanted[3] = {(mask & 1) != 0, (mask & 2) != 0,
                              (mask & 4) != 0};
      for (const auto& [name, fast] : fast_ways) {
        // Room for about a third of the lines, so the passes stop early;
        // with ordinary values for some fifty lines, so that they stop
        // often, and at every position of a line.
        const std::size_t room =
            (round % 4 < 2 ? n * 10
                           : 1500 + 37 * static_cast<std::size_t>(mask)) +
            kMaxLineChars;
        std::vector<char> one(3 * (room + kMaxLineChars * 2));
        std::vector<char> other(one.size());
        char* one_out[3];
        char* fast_out[3];
        const char* one_full[3];
        const char* fast_full[3];
        for (std::size_t k = 0; k < 3; ++k) {
          one_out[k] = one.data() + k * (room + 2 * kMaxLineChars);
          fast_out[k] = other.data() + k * (room + 2 * kMaxLineChars);
          one_full[k] = one_out[k] + room - kMaxLineChars;
          fast_full[k] = fast_out[k] + room - kMaxLineChars;
        }
        char* const one_base[3] = {one_out[0], one_out[1], one_out[2]};
        char* const fast_base[3] = {fast_out[0], fast_out[1], fast_out[2]};
        char time_text[kMaxNumberChars];
        const auto count = static_cast<std::int32_t>(n);
        std::int32_t one_at = 1;
        std::int32_t fast_at = 1;
        int passes = 0;
        while (one_at < count || fast_at < count) {
          ++passes;
          for (std::size_t k = 0; k < 3; ++k) {
            one_out[k] = one_base[k];
            fast_out[k] = fast_base[k];
          }
          const std::int32_t one_from = one_at;
          one_at = format_channel_lines_scalar(arrays, one_at, count, wanted,
                                               one_out, one_full, time_text);
          fast_at = fast(arrays, fast_at, count, wanted, fast_out, fast_full,
                         time_text);
          ASSERT_EQ(one_at, fast_at)
              << name << ", round " << round << ", channels " << mask
              << ", from sample " << one_from;
          for (std::size_t k = 0; k < 3; ++k) {
            const std::string_view want(
                one_base[k],
                static_cast<std::size_t>(one_out[k] - one_base[k]));
            const std::string_view got(
                fast_base[k],
                static_cast<std::size_t>(fast_out[k] - fast_base[k]));
            ASSERT_EQ(got.size(), want.size()) << name << ", file " << k;
            if (got != want) {
              std::size_t at = 0;
              while (got[at] == want[at]) ++at;
              const std::size_t line = want.rfind('\n', at) + 1;
              FAIL() << name << ", round " << round << ", file " << k << ": \""
                     << want.substr(line, 40) << "\" became \""
                     << got.substr(line, 40) << "\"";
            }
          }
        }
        EXPECT_GE(passes, 2) << "the room never ran out";
      }
    }
  }
}

}  // namespace
}  // namespace varnex
