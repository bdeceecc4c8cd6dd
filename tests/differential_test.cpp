// Whole exports converted in this process under the plain mode (every line
// through the one-line path, the scalar formatter, one thread) and under
// the program's own mode on each processor tier, with every processor and
// with one: every file written (channel files, log, RMS and peak files),
// the console transcript and the run's counts must be the same, byte for
// byte. The exports come from the input grammar (export_grammar.hpp), a
// few hundred short ones with every kind of odd line, some placed across
// the input's first block edge, and a few long records that set every
// thread mechanism to work: the channel pipeline in the foreground and in
// the background, and the rows taken ahead.
//
// The test is registered once per tier (VARNEX_ISA); without VARNEX_ISA it
// compares every tier this processor runs. VARNEX_EXPECT_TIER, when set,
// must name the tier the processor shows: a run under an emulated processor
// checks that way that it tests what it means to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Varnex_data.hpp"
#include "conversion_mode.hpp"
#include "export_grammar.hpp"
#include "input_file.hpp"
#include "program_runner.hpp"
#include "record_scanner.hpp"
#include "run_state.hpp"
#include "test_support.hpp"
#include "tier_switch.hpp"
#include "worker_thread.hpp"

namespace varnex_test {
namespace {

using varnex::ConversionMode;
using varnex::RunOptions;
using varnex::Tier;

// How one conversion runs. `small_thresholds` lowers the record sizes from
// which the thread mechanisms engage, so that short exports' odd lines
// reach them too, and has the scanner wait for all the rows a worker takes
// ahead, so that they are always used.
struct Setting {
  ConversionMode mode;
  bool small_thresholds = false;
};

std::string run_name(const Setting& run) {
  std::string name(varnex::tier_name(run.mode.tier));
  name += run.mode.rows_in_bulk ? ", rows in bulk" : ", one line at a time";
  name += run.mode.threads == 0
              ? ", every processor"
              : ", threads " + std::to_string(run.mode.threads);
  if (run.small_thresholds) name += ", mechanisms on short records";
  return name;
}

// The tiers under test: the one VARNEX_ISA names, or all this processor
// runs.
std::vector<Tier> tiers_under_test() {
  if (const std::optional<Tier> asked = tier_asked_for()) return {*asked};
  std::vector<Tier> tiers;
  for (const Tier tier : {Tier::kScalar, Tier::kAvx2, Tier::kAvx512}) {
    if (tier <= varnex::detected_tier()) tiers.push_back(tier);
  }
  return tiers;
}

// The runs compared with the plain one: the program's mode on each tier
// under test with every processor and with one, and with the mechanisms
// set to work on short records.
std::vector<Setting> runs_under_test() {
  std::vector<Setting> runs;
  for (const Tier tier : tiers_under_test()) {
    runs.push_back({{tier, true, 0}, false});
    runs.push_back({{tier, true, 1}, false});
    runs.push_back({{tier, true, 0}, true});
  }
  return runs;
}

// What a conversion leaves.
struct Conversion {
  Files files;  // every output file by name
  std::string console;
  std::int32_t last_count = 0;
  std::uint64_t records_written = 0;
  std::uint64_t samples_written = 0;
  bool incomplete = false;
  bool record_in_hand = false;
  // Which thread mechanisms engaged.
  std::uint64_t rows_taken_ahead = 0;
  bool background = false;  // some record was written in the background
  bool pipeline = false;    // the channel pipeline started
  bool workers = false;
};

// Converts `input` in this process as the dialogue would with `options`,
// its outputs in `dir`/out (made for the run and removed after it, so that
// every run names its files, and the console its files, alike).
Conversion convert(const fs::path& input, const fs::path& dir,
                   const Setting& run, const RunOptions& options) {
  const fs::path out = dir / "out";
  fs::create_directory(out);
  auto owned = std::make_unique<varnex::RunState>();
  varnex::RunState& state = *owned;
  varnex::use_mode(state, run.mode);
  if (run.small_thresholds) {
    varnex::ParallelWork& threads = state.parallel_work;
    // Chunks of a few lines; the workers' scratch memory they size must
    // still hold the 4 KiB in which the rows taken ahead look for their
    // first line start (rows_ahead.cpp).
    threads.chunk_samples = 24;
    // The shortest records in the background, the rest in the foreground.
    threads.background_max_samples = 40;
    threads.ahead_min_samples = 24;
    threads.ahead_waits_for_all = true;
  }
  EXPECT_EQ(
      state.console.out.open(state.outputs, (dir / "console.txt").string()), 0);
  state.console.interactive = false;
  state.input_name = input.string();
  EXPECT_EQ(state.input_file.open(state.input_name), 0);
  state.output_prefix = (out / "run").string();
  EXPECT_TRUE(varnex::open_summary_files(state));
  state.options = options;

  varnex::scan_records(state);
  varnex::finish_summary_files(state);
  state.console.flush();
  state.console.out.close();

  Conversion c;
  c.files = files_in(out);
  c.console = read_file(dir / "console.txt");
  c.last_count = state.last_count;
  c.records_written = state.records_written;
  c.samples_written = state.samples_written;
  c.incomplete = state.output_incomplete;
  c.record_in_hand = state.record_in_hand;
  c.rows_taken_ahead = state.parallel_work.rows_taken_ahead;
  c.background = state.channel_pipeline.background_records() > 0;
  c.pipeline = state.channel_pipeline.started();
  c.workers = state.parallel_work.pool.started();
  owned.reset();
  fs::remove_all(out);
  fs::remove(dir / "console.txt");
  return c;
}

// Expects `other` to be `plain` in every byte; names the first difference.
void expect_same(const Conversion& plain, const Conversion& other,
                 const std::string& what) {
  for (const auto& [name, bytes] : plain.files) {
    const auto found = other.files.find(name);
    if (found == other.files.end()) {
      ADD_FAILURE() << what << ": " << name << " is missing";
      continue;
    }
    EXPECT_TRUE(same_bytes(bytes, found->second)) << what << ", in " << name;
  }
  for (const auto& [name, bytes] : other.files) {
    if (!plain.files.contains(name))
      ADD_FAILURE() << what << ": " << name << " was not written in plain";
  }
  EXPECT_TRUE(same_bytes(plain.console, other.console))
      << what << ", on the console";
  EXPECT_EQ(plain.last_count, other.last_count) << what;
  EXPECT_EQ(plain.records_written, other.records_written) << what;
  EXPECT_EQ(plain.samples_written, other.samples_written) << what;
  EXPECT_EQ(plain.incomplete, other.incomplete) << what;
  EXPECT_EQ(plain.record_in_hand, other.record_in_hand) << what;
}

// The answers a seed stands for: the three scale factors, and a
// mean-removal answer of 0, 1 (yes) or 2.
RunOptions options_of(std::uint64_t seed) {
  Dice dice(seed ^ 0x5eed0f0a11u);
  constexpr double kScales[] = {1.0, varnex::kAccelToG,
                                varnex::kStrainToMicrostrain};
  RunOptions options;
  options.scale_factor = kScales[dice.below(3)];
  options.mean_removal = dice.below(3);
  return options;
}

std::string describe(const ExportRecipe& recipe, const RunOptions& options) {
  std::ostringstream text;
  text << "export of seed " << recipe.seed;
  if (recipe.long_rows > 0) {
    text << " with a record of " << recipe.long_rows << " rows";
    if (recipe.long_announced >= 0)
      text << " announcing " << recipe.long_announced;
    if (recipe.long_cut_by_end) text << " cut by the end";
  }
  if (recipe.across_block_edge) text << " across the first block edge";
  text << ", scale " << options.scale_factor << ", mean removal "
       << options.mean_removal;
  return text.str();
}

// Converts `text` under the plain mode and under every run under test and
// compares; returns the conversions of the runs, in order.
std::vector<Conversion> compare_runs(const std::string& text,
                                     const RunOptions& options,
                                     const std::string& what) {
  TempDir dir;
  const fs::path input = dir / "input.txt";
  write_file(input, text);
  const Conversion plain =
      convert(input, dir.path(), {varnex::plain_mode(), false}, options);
  std::vector<Conversion> others;
  for (const Setting& run : runs_under_test()) {
    others.push_back(convert(input, dir.path(), run, options));
    expect_same(plain, others.back(), what + ", " + run_name(run));
  }
  return others;
}

class Differential : public TierTest {
 protected:
  void SetUp() override {
    TierTest::SetUp();
    if (IsSkipped()) return;
    if (const char* expected = std::getenv("VARNEX_EXPECT_TIER")) {
      ASSERT_EQ(std::string(varnex::tier_name(varnex::detected_tier())),
                expected)
          << "the processor's widest tier";
    }
  }
};

// A row written with E only lies between two samples of a record that
// announces two: it is no sample, and the record ends with the row after
// it. The rows taken many at a time once took it.
TEST_F(Differential, UpperCaseRowBetweenTwoSamplesIsNoSample) {
  const std::string text =
      "Event number: 1 of OnOff block: 1\r\n"
      "Number of samples: 2\r\n"
      "Seconds,X,Y,Z\r\n"
      "1.000000e-02,1.000000e+00,2.000000e+00,3.000000e+00\r\n"
      "2.000000E-02,4.000000E+00,5.000000E+00,6.000000E+00\r\n"
      "3.000000e-02,7.000000e+00,8.000000e+00,9.000000e+00\r\n";
  // The answers 1 2 2: acceleration, not converted, no mean removal.
  RunOptions options;
  options.mean_removal = 2;
  TempDir dir;
  write_file(dir / "input.txt", text);
  const Conversion plain = convert(dir / "input.txt", dir.path(),
                                   {varnex::plain_mode(), false}, options);
  EXPECT_EQ(plain.files.at("run_x_1.1"), "0.030000 7.000000 \n");
  for (const Setting& run : runs_under_test()) {
    const Conversion other =
        convert(dir / "input.txt", dir.path(), run, options);
    expect_same(plain, other, "the upper-case row, " + run_name(run));
    EXPECT_EQ(other.files.at("run_x_1.1"), "0.030000 7.000000 \n")
        << run_name(run);
  }
}

// Short exports, a hundred seeds to a shard.
class ShortExports : public Differential,
                     public ::testing::WithParamInterface<int> {};

TEST_P(ShortExports, EveryModeWritesThePlainModesBytes) {
  // Under a sanitizer each conversion costs many times more.
  const int seeds = VARNEX_UNDER_SANITIZER ? 15 : 100;
  const int shard = GetParam();
  for (int k = 0; k < seeds && !HasFailure(); ++k) {
    ExportRecipe recipe;
    recipe.seed = static_cast<std::uint64_t>(shard * 1000 + k);
    const RunOptions options = options_of(recipe.seed);
    const GeneratedExport generated = generate_export(recipe);
    compare_runs(generated.text, options, describe(recipe, options));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShortExports, ::testing::Range(0, 4));

// Exports of a little more than the first block, each with a row placed
// across the block's edge at another byte.
TEST_F(Differential, RowsAcrossTheFirstBlockEdge) {
  // The edge is where the generator places it: the first read takes
  // kFirstInputBlock bytes.
  {
    TempDir dir;
    write_file(dir / "big.txt", std::string(kFirstInputBlock + 5000, 'x'));
    varnex::InputFile file;
    ASSERT_EQ(file.open((dir / "big.txt").string()), 0);
    std::string_view line;
    ASSERT_TRUE(file.read_line_text(line));
    ASSERT_EQ(file.bytes_read(), kFirstInputBlock);
  }
  const int exports = VARNEX_UNDER_SANITIZER ? 2 : 8;
  for (int k = 0; k < exports && !HasFailure(); ++k) {
    ExportRecipe recipe;
    recipe.seed = 50000 + static_cast<std::uint64_t>(k);
    recipe.across_block_edge = true;
    const RunOptions options = options_of(recipe.seed);
    const GeneratedExport generated = generate_export(recipe);
    ASSERT_NE(generated.straddler, std::string::npos) << recipe.seed;
    ASSERT_LE(generated.straddler, kFirstInputBlock);
    ASSERT_GT(generated.text.size(), kFirstInputBlock + 1000);
    compare_runs(generated.text, options, describe(recipe, options));
  }
}

// Records long enough for each thread mechanism at the program's own
// thresholds (parallel_work.hpp): 262,144 samples are written in the
// background and have rows taken ahead; more are written in the
// foreground, with rows taken ahead; 70,000 are written in the
// background. Under a sanitizer the records are shorter and the
// rows taken ahead are checked in the runs with the small thresholds only.
TEST_F(Differential, LongRecordsSetEveryThreadMechanismToWork) {
  if (varnex::usable_processors() < 2) {
    GTEST_SKIP() << "the thread mechanisms need a second processor";
  }
  const std::int32_t scale = VARNEX_UNDER_SANITIZER ? 64 : 1;
  struct Case {
    ExportRecipe recipe;
    bool background;  // the long record is written in the background
    bool ahead;       // a worker takes rows ahead
  };
  const Case cases[] = {
      {{60001, 262144 / scale, -1, false, false}, true, true},
      {{60002, 300000 / scale, -1, false, false}, false, true},
      {{60003, 70000 / scale, -1, false, false}, true, false},
      // The record announces fewer rows than it has (a worker's rows that
      // would pass the count are dropped), or more (it then runs on into
      // the next record), or the input ends inside it (rows are taken ahead
      // in the runs with the small thresholds).
      {{60004, 20000 / scale, 19000 / scale, false, false}, false, false},
      {{60005, 20000 / scale, 21000 / scale, false, false}, false, false},
      {{60006, 20000 / scale, -1, true, false}, false, true},
  };
  for (const Case& c : cases) {
    if (HasFailure()) break;
    const RunOptions options = options_of(c.recipe.seed);
    const std::string what = describe(c.recipe, options);
    const GeneratedExport generated = generate_export(c.recipe);
    const std::vector<Setting> runs = runs_under_test();
    const std::vector<Conversion> conversions =
        compare_runs(generated.text, options, what);
    // With every processor at the program's thresholds the pipeline, in
    // the background where the record is short enough, and the workers
    // must have worked where the record is long enough for them; whether a
    // worker's rows ahead arrive in time there depends on the scheduler, so
    // they are checked in the run that waits for them.
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (runs[k].mode.threads != 0) continue;
      const Conversion& conversion = conversions[k];
      const std::string run = what + ", " + run_name(runs[k]);
      if (!runs[k].small_thresholds) {
        // The workers take rows ahead from 262,144 on.
        if (c.recipe.long_rows >= 262144) {
          EXPECT_TRUE(conversion.workers) << run;
        }
        if (conversion.records_written > 0) {
          EXPECT_TRUE(conversion.pipeline) << run;
        }
        if (c.background) {
          EXPECT_TRUE(conversion.background) << run;
        }
      } else if (c.ahead) {
        EXPECT_GT(conversion.rows_taken_ahead, 0u) << run;
      }
    }
  }
}

}  // namespace
}  // namespace varnex_test
