// The run's mode from the environment: the tier named by VARNEX_ISA, never
// wider than the processor's, and the thread count of VARNEX_THREADS; a value
// that cannot be honoured is one line on standard error and status 2.
#include "conversion_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_runner.hpp"

namespace varnex {
namespace {

using namespace varnex_test;

TEST(ConversionMode, SettingsFromTheEnvironment) {
  const Tier widest = detected_tier();
  const struct {
    const char* tier;     // VARNEX_ISA, null when unset
    const char* threads;  // VARNEX_THREADS, null when unset
    const char* rows;     // VARNEX_ROWS, null when unset
    const char* error;    // part of the line expected, null for none
    Tier want_tier;
    int want_threads;
    bool want_bulk;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, widest, 0, true},
      {"scalar", nullptr, nullptr, nullptr, Tier::kScalar, 0, true},
      {"scalar", "1", "lines", nullptr, Tier::kScalar, 1, false},
      {nullptr, "4", "bulk", nullptr, widest, 4, true},
      {"AVX2", nullptr, nullptr, "VARNEX_ISA=AVX2: unknown tier", widest, 0,
       true},
      {"sse4", nullptr, nullptr, "unknown tier (scalar, avx2 or avx512)",
       widest, 0, true},
      {"", nullptr, nullptr, "VARNEX_ISA=: unknown tier", widest, 0, true},
      {nullptr, "0", nullptr, "VARNEX_THREADS=0: not a thread count", widest, 0,
       true},
      {nullptr, "-2", nullptr, "VARNEX_THREADS=-2: not a thread count", widest,
       0, true},
      {nullptr, "2x", nullptr, "VARNEX_THREADS=2x: not a thread count", widest,
       0, true},
      {nullptr, "", nullptr, "VARNEX_THREADS=: not a thread count", widest, 0,
       true},
      {nullptr, nullptr, "Lines",
       "VARNEX_ROWS=Lines: not a way of taking rows (bulk or lines)", widest, 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tier ? c.tier : "(unset)") + " " +
                 (c.threads ? c.threads : "(unset)") + " " +
                 (c.rows ? c.rows : "(unset)"));
    ConversionMode mode;
    const std::string error =
        apply_mode_settings(mode, c.tier, c.threads, c.rows);
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(mode.tier, c.want_tier);
    EXPECT_EQ(mode.threads, c.want_threads);
    EXPECT_EQ(mode.rows_in_bulk, c.want_bulk);
  }
  // Every tier up to the processor's is taken by its name; a wider one is
  // refused, naming the widest there is.
  for (const Tier tier : {Tier::kScalar, Tier::kAvx2, Tier::kAvx512}) {
    ConversionMode mode;
    const std::string name(tier_name(tier));
    EXPECT_EQ(tier_named(name), tier);
    const std::string error = apply_mode_settings(mode, name.c_str(), nullptr);
    if (tier <= widest) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(mode.tier, tier);
    } else {
      EXPECT_EQ(error, "VARNEX_ISA=" + name +
                           ": this processor lacks it (its widest tier is " +
                           std::string(tier_name(widest)) + ")");
    }
  }
}

TEST(ConversionMode, PlainModeIsOneLineAtATimeScalarOneThread) {
  const ConversionMode plain = plain_mode();
  EXPECT_EQ(plain.tier, Tier::kScalar);
  EXPECT_FALSE(plain.rows_in_bulk);
  EXPECT_EQ(plain.threads, 1);
  // The same from the environment, for runs of the whole program.
  ConversionMode from_settings;
  EXPECT_EQ(apply_mode_settings(from_settings, "scalar", "1", "lines"), "");
  EXPECT_EQ(from_settings.tier, plain.tier);
  EXPECT_EQ(from_settings.rows_in_bulk, plain.rows_in_bulk);
  EXPECT_EQ(from_settings.threads, plain.threads);
}

// A setting the program cannot honour ends the run before anything is
// opened or created, in the dialogue and on the command line alike.
TEST(ConversionMode, AWrongSettingEndsTheRunWithOneLineAndStatus2) {
  TempDir dir;
  write_file(dir / "in.txt", kOneRecord);
  ASSERT_EQ(::setenv("VARNEX_ISA", "avx3", 1), 0);
  const RunResult dialogue = run_program(dir.path(), "in.txt run 1 2 2\n");
  const RunResult batch = run_program(dir.path(), "", {"in.txt"});
  ::unsetenv("VARNEX_ISA");
  for (const RunResult* run : {&dialogue, &batch}) {
    EXPECT_EQ(run->status, 2);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err,
              "Varnex_data: VARNEX_ISA=avx3: unknown tier (scalar, avx2 or "
              "avx512)\n");
  }
  EXPECT_EQ(files_in(dir.path()).size(), 1u);  // in.txt alone
}

}  // namespace
}  // namespace varnex
