// The run-wide state: one plain record, created once by the entry and
// handed by reference to every operation of the run. Its types come from the
// stages that use them; it holds fields only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel_pipeline.hpp"
#include "console.hpp"
#include "conversion_mode.hpp"
#include "executor.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "output_storage.hpp"
#include "parallel_work.hpp"
#include "record_plot.hpp"
#include "sample_store.hpp"
#include "summary_table.hpp"

namespace varnex {

// Channel files are the hottest output: each gets a buffer this large, or,
// for a small input, as little as kLeastChannelBufferSize (see
// buffer_for_input).
inline constexpr std::size_t kChannelBufferSize = std::size_t{1} << 19;
inline constexpr std::size_t kLeastChannelBufferSize = std::size_t{1} << 13;
// The summary files get a line per record: for a small input, as little as
// kLeastSummaryBufferSize does.
inline constexpr std::size_t kSummaryBufferSize = std::size_t{1} << 16;
inline constexpr std::size_t kLeastSummaryBufferSize = std::size_t{1} << 12;

struct RunOptions {
  double scale_factor = 1.0;
  // The mean-removal answer as read; only 1 means yes.
  std::int32_t mean_removal = 0;
};

struct SummaryFiles {
  OutputFile log_file{kSummaryBufferSize};
  OutputFile rms_file{kSummaryBufferSize};
  OutputFile peak_file{kSummaryBufferSize};
};

// Never reset: a record whose event or sample-count line cannot be read
// reuses the previous record's numbers.
struct RecordHeader {
  std::int32_t event_number = 0;
  std::int32_t block_number = 0;
  std::int32_t samples_announced = 0;
};

struct ChannelStats {
  double peak = 0.0;
  // The running sum of squares during a record's write, then its rms.
  double rms = 0.0;
};

// The pictures of one export (command line, --plot): allocated once per
// export, reused by every record, so that no record allocates per sample.
struct PlotState {
  // x, y and z of the record being written, fed with the values written.
  PlotEnvelope channels[3];
  PlotSummary summary;
  // The page being written; its capacity is reused from record to record.
  std::string page;
  std::string_view unit;  // "m/sec^2", "G", "strain" or "microstrain"
  // The record's picture, opened beside its channel files.
  OutputFile file{kSummaryBufferSize};
};

struct RunState {
  // How the conversion runs: tier, rows in bulk, threads. Set by the entry
  // before the scan (use_mode), never changed during it.
  ConversionMode mode;

  // The worker threads the run's parallel work goes to. Declared before
  // everything that hands tasks to them, so that it outlives them.
  RunExecutor executor;

  // Where the outputs are made: the file system, or memory. Declared before
  // the output files and the channel pipeline, which write into it, so
  // that it outlives them.
  OutputStorage outputs;

  // Dialogue (run control).
  std::string input_name;
  std::string output_prefix;
  std::int32_t conversion_answer = 0;
  RunOptions options;
  InputFile input_file;
  SummaryFiles summary;
  Console console;
  ConsoleInput console_input;

  // Record scanner. line_buffer is the line most recently taken, up to its
  // first NUL byte (C string functions would stop there too).
  std::string_view line_buffer;
  RecordHeader header;
  std::int32_t last_count = 0;

  // Sample store and scratch values.
  SampleStore store;
  ScratchSample scratch;

  // Record writer.
  OutputFile x_file{kChannelBufferSize};
  OutputFile y_file{kChannelBufferSize};
  OutputFile z_file{kChannelBufferSize};
  ChannelStats x_stats;
  ChannelStats y_stats;
  ChannelStats z_stats;
  double overall_rms = 0.0;
  ParallelWork parallel_work;
  // Null unless the pictures were asked for (never in the dialogue).
  std::unique_ptr<PlotState> plots;

  // In a batch, every export of it (none may be written to); null outside.
  const BatchInputs* batch_inputs = nullptr;

  // Set when some output could not be written or the input could not be
  // read to its end: the run then ends with kExitOutputMissing.
  bool output_incomplete = false;
  // Set once the scan has begun: memory running out ends the run with
  // kExitOutputMissing from then on, with kExitCouldNotStart before.
  bool scan_begun = false;
  // Set when the scan ended inside a record (the input or an interruption
  // ended it): that record, event and block in `header`, was not written.
  bool record_in_hand = false;

  // What the command line reports per export: records written whole,
  // records not written because their samples could not be held, and the
  // sample rows written (the lines of each channel file).
  std::uint64_t records_written = 0;
  std::uint64_t records_not_held = 0;
  std::uint64_t samples_written = 0;
  // Channel files and pictures removed because they could not be written
  // whole.
  std::uint64_t files_not_written = 0;
  // With the command line's summary table, each written record's figures,
  // in the order of its lines in the RMS and peak files.
  bool keeps_figures = false;
  std::vector<RecordFigures> figures;
  // When the summary files were last handed to the system.
  std::chrono::steady_clock::time_point summaries_handed_over{};

  // Last, so that its worker is stopped before the rest of the state goes.
  ChannelPipeline channel_pipeline;
};

}  // namespace varnex
