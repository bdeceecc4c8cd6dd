// Arbitrary bytes as an input file, converted whole in the plain mode (the
// scalar kernels, every line through the one-line path, one thread) and in
// the normal mode (the processor's widest tier, rows taken in bulk, a
// worker thread), in one process: every output, the console's transcript
// included, must be the same byte for byte.
//
// The normal mode's thresholds are lowered so that every way of working
// that a long export reaches engages on the fuzzer's short records: rows
// taken ahead by the worker for every record, the channel pipeline in the
// background for records of up to kBackgroundMost samples and in the
// foreground for longer ones, in chunks of kChunk samples.
//
// The first two bytes choose the run options (see take_options), the rest
// is the file, as for fuzz_scan, whose corpus seeds this one. The input and
// every output are held in memory (conversion_in_memory.hpp): a run writes
// no file.
#include <cstddef>
#include <cstdint>

#include "conversion_in_memory.hpp"
#include "conversion_mode.hpp"
#include "run_state.hpp"

namespace {

constexpr std::int32_t kBackgroundMost = 12;
constexpr std::int32_t kChunk = 16;

void plain(varnex::RunState& state) {
  varnex::use_mode(state, varnex::plain_mode());
}

void normal(varnex::RunState& state) {
  varnex::ConversionMode mode;  // the detected tier, rows in bulk
  mode.threads = 2;             // the scanning thread and one worker
  varnex::use_mode(state, mode);
  varnex::ParallelWork& threads = state.parallel_work;
  threads.ahead_min_samples = 1;
  threads.background_max_samples = kBackgroundMost;
  threads.chunk_samples = kChunk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static varnex_fuzz::MemoryInput input;
  varnex::RunOptions options;
  if (!varnex_fuzz::take_options(data, size, options)) return 0;
  input.fill(data, size);
  varnex_fuzz::expect_same_outputs(
      varnex_fuzz::convert_in_memory(input.name(), options, plain),
      varnex_fuzz::convert_in_memory(input.name(), options, normal), "plain",
      "normal");
  return 0;
}
