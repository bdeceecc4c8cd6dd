// Tests that CTest registers once per processor tier run with VARNEX_ISA
// set to that tier, in their process and in the programs they start. Each
// such test first makes sure the tier asked for is the one in force: a
// processor without it skips the test and says so, and a name that is no
// tier fails it. Without VARNEX_ISA the test runs as it is, on the
// processor's own tier.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "conversion_mode.hpp"

namespace varnex_test {

// The tier VARNEX_ISA asks for, or none when it is unset or names none.
inline std::optional<varnex::Tier> tier_asked_for() {
  const char* asked = std::getenv(varnex::kTierVariable);
  if (asked == nullptr) return std::nullopt;
  return varnex::tier_named(asked);
}

// For SetUp: fails the test when VARNEX_ISA names no tier (every tier's
// test would run the same), skips it, saying why, when the processor lacks
// the tier asked for, and checks that the program's own reading of the
// environment takes that tier.
inline void take_the_tier_asked_for() {
  const char* name = std::getenv(varnex::kTierVariable);
  if (name == nullptr) return;
  const std::optional<varnex::Tier> asked = varnex::tier_named(name);
  ASSERT_TRUE(asked) << varnex::kTierVariable << "=" << name
                     << " names no tier (scalar, avx2 or avx512)";
  const varnex::Tier widest = varnex::detected_tier();
  if (*asked > widest) {
    GTEST_SKIP() << varnex::kTierVariable << "=" << name
                 << " asks for a tier this processor lacks (its widest is "
                 << varnex::tier_name(widest) << "): not run on it";
  }
  varnex::ConversionMode mode;
  ASSERT_EQ(varnex::mode_from_environment(mode), "");
  ASSERT_EQ(mode.tier, *asked)
      << "the mode in force is " << varnex::tier_name(mode.tier);
}

// The fixture of tests that run once per tier.
class TierTest : public ::testing::Test {
 protected:
  void SetUp() override { take_the_tier_asked_for(); }
};

}  // namespace varnex_test
