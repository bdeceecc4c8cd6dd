// What the two number tests share: the size of the random sets, the seed,
// doubles from bits and by decade, and a log of mismatches against the C
// library.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "test_support.hpp"

#ifndef VARNEX_LONG_TESTS
#define VARNEX_LONG_TESTS 0
#endif

namespace varnex_test {

// The default run covers about ten million values per formatter family and
// stays within seconds; VARNEX_LONG_TESTS multiplies the random sets.
inline constexpr long kScale = VARNEX_LONG_TESTS ? 40 : 1;
inline constexpr std::uint64_t kSeed = 0x5eed'0f'ba5e'2026ULL;

using Rng = std::mt19937_64;

inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

inline double random_sign(Rng& rng, double v) { return (rng() & 1) ? -v : v; }

inline double uniform(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// 10^u with u uniform in [lo_exp, hi_exp]: every decade equally often.
inline double log_uniform(Rng& rng, double lo_exp, double hi_exp) {
  return std::pow(10.0, uniform(rng, lo_exp, hi_exp));
}

// Counts mismatches and reports the first few in full; a run that goes
// wrong everywhere still ends with a readable log.
class MismatchLog {
 public:
  void add(const std::string& detail) {
    if (count_++ < kShown) ADD_FAILURE() << detail;
  }
  long count() const { return count_; }

 private:
  static constexpr long kShown = 12;
  long count_ = 0;
};

}  // namespace varnex_test
