// Arbitrary bytes as an input file, through the whole scan: the block reader
// and its 99-character line splitter, the record scanner, the data-row
// parser, the sample store and the record writer with its buffered files.
//
// Each input is scanned twice, with a worker taking rows ahead for every
// record and without, and the outputs must be the same. The records are
// written by the scanning thread in both: fuzz_modes compares the
// channel pipeline with the plain writer.
//
// The first two bytes choose the run options (see take_options), the rest
// is the file. The input and every output are held in memory
// (conversion_in_memory.hpp): a run writes no file.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "conversion_in_memory.hpp"
#include "run_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static varnex_fuzz::MemoryInput input;
  varnex::RunOptions options;
  if (!varnex_fuzz::take_options(data, size, options)) return 0;
  input.fill(data, size);

  // A worker taking rows ahead for records of at least `ahead_min` samples
  // (INT32_MAX: never). The writer's chunks, which no record here is long
  // enough to be formatted in, are small, and so is the workers' scratch
  // memory sized for them (a few kilobytes instead of megabytes, taken
  // anew for each input): the worker reads the file ahead through it, in
  // pieces of that size.
  const auto with_rows_ahead_from = [](std::int32_t ahead_min) {
    return [ahead_min](varnex::RunState& state) {
      state.parallel_work.workers_wanted = 1;
      state.parallel_work.ahead_min_samples = ahead_min;
      state.parallel_work.chunk_samples = 16;
      state.parallel_work.background_max_samples = -1;
    };
  };
  // Rows taken ahead by a worker, for every record however short, must
  // leave every output as the scanner alone leaves it.
  varnex_fuzz::expect_same_outputs(
      varnex_fuzz::convert_in_memory(input.name(), options,
                                     with_rows_ahead_from(1)),
      varnex_fuzz::convert_in_memory(input.name(), options,
                                     with_rows_ahead_from(INT32_MAX)),
      "rows ahead", "scanner alone");
  return 0;
}
