#include "record_writer.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "channel_lines.hpp"
#include "channel_pipeline.hpp"
#include "file_system.hpp"
#include "input_file.hpp"
#include "number_format.hpp"
#include "output_names.hpp"
#include "process.hpp"
#include "record_plot.hpp"
#include "run_report.hpp"
#include "run_state.hpp"

namespace varnex {

namespace {

// The three means of the n stored samples. Each sum adds its channel's
// values in ascending index order, so every mean is the same double that a
// pass of its own would give: the sums the scanner added as it stored the
// rows are taken as far as they reach, and the pass goes on from there.
void channel_means(const SampleStore& store, std::int32_t n, double means[3]) {
  double sx = 0.0, sy = 0.0, sz = 0.0;
  std::int32_t i = 0;
  if (store.summed <= static_cast<std::size_t>(std::max(n, 0))) {
    sx = store.sums[0];
    sy = store.sums[1];
    sz = store.sums[2];
    i = static_cast<std::int32_t>(store.summed);
  }
  for (; i < n; ++i) {
    sx += store.x[i];
    sy += store.y[i];
    sz += store.z[i];
  }
  means[0] = sx / n;
  means[1] = sy / n;
  means[2] = sz / n;
}

// One channel's running statistics, kept in locals during the pass.
struct ChannelSums {
  double peak = 0.0;
  double squares = 0.0;

  void add(double v) {
    if (std::fabs(v) > peak) peak = std::fabs(v);
    squares += std::pow(v, 2.0);
  }
};

// What the statistics pass of one record carries from sample to sample.
struct WrittenSums {
  ScratchSample last;  // each channel's last written value
  ChannelSums x, y, z;
  std::uint64_t rows = 0;  // the lines each channel file gets
};

// Takes the samples first..stop-1 that are written (time greater than its
// predecessor's) into the statistics, in ascending index order, and, with
// kFeedPicture, into the record's three envelopes. A loop without calls:
// the sums live in locals, so they stay in registers.
template <bool kFeedPicture>
inline void sum_written(const SampleStore& store, const double means[3],
                        std::int32_t first, std::int32_t stop,
                        WrittenSums& sums, PlotEnvelope* plot) {
  const double* t = store.t;
  const double* xs = store.x;
  const double* ys = store.y;
  const double* zs = store.z;
  const double mx = means[0], my = means[1], mz = means[2];
  ScratchSample last = sums.last;
  ChannelSums x = sums.x, y = sums.y, z = sums.z;
  std::uint64_t rows = sums.rows;
  for (std::int32_t i = first; i < stop; ++i) {
    if (!(t[i] > t[i - 1])) continue;
    ++rows;
    last.cur_x = xs[i] - mx;
    last.cur_y = ys[i] - my;
    last.cur_z = zs[i] - mz;
    x.add(last.cur_x);
    y.add(last.cur_y);
    z.add(last.cur_z);
    if constexpr (kFeedPicture) {
      plot[0].add(t[i], last.cur_x);
      plot[1].add(t[i], last.cur_y);
      plot[2].add(t[i], last.cur_z);
    }
  }
  sums = {last, x, y, z, rows};
}

// The same, with the pictures fed when the record has them.
inline void sum_written(const SampleStore& store, const double means[3],
                        std::int32_t first, std::int32_t stop,
                        WrittenSums& sums, PlotEnvelope* plot) {
  if (plot == nullptr) {
    sum_written<false>(store, means, first, stop, sums, nullptr);
  } else {
    sum_written<true>(store, means, first, stop, sums, plot);
  }
}

// Hands the pass's statistics and scratch values to the run state.
void keep_sums(RunState& state, const WrittenSums& sums) {
  state.scratch = sums.last;
  state.x_stats = {sums.x.peak, sums.x.squares};
  state.y_stats = {sums.y.peak, sums.y.squares};
  state.z_stats = {sums.z.peak, sums.z.squares};
  state.samples_written += sums.rows;
}

// Samples handled per round of write_channels: small enough that a round's
// slice of the four arrays stays in the first-level cache between its
// statistics loop and its formatting loop.
constexpr std::int32_t kRoundSamples = 256;

bool write_channels_in_pipeline(RunState& state, const double means[3],
                                std::int32_t n, PlotEnvelope* plot);

// Appends the lines of the samples first..stop-1 that are written (time
// greater than its predecessor's) to each open file (null: a channel left
// out), the time formatted once per line into `time_text`: format_channel_lines
// puts them straight into the files' buffers, a block at a time: 64 KiB, or
// a small input's whole buffer.
inline void write_channel_lines(Tier tier, const SampleStore& store,
                                const double means[3], std::int32_t first,
                                std::int32_t stop, OutputFile* const files[3],
                                char* time_text) {
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  static_assert(kBlock <= kChannelBufferSize &&
                kLeastChannelBufferSize > 2 * kMaxLineChars);
  const ChannelArrays arrays{
      store.t, store.x, store.y, store.z, {means[0], means[1], means[2]}};
  const bool wanted[3] = {files[0] != nullptr, files[1] != nullptr,
                          files[2] != nullptr};
  for (std::int32_t i = first; i < stop;) {
    // A channel left out has no room and never runs out of it.
    char* out[3] = {nullptr, nullptr, nullptr};
    const char* full[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
      if (!files[k]) continue;
      const std::size_t block = std::min(kBlock, files[k]->capacity());
      out[k] = files[k]->reserve(block);
      full[k] = out[k] + (block - kMaxLineChars);
    }
    i = format_channel_lines(tier, arrays, i, stop, wanted, out, full,
                             time_text);
    for (int k = 0; k < 3; ++k) {
      if (files[k]) files[k]->commit(out[k]);
    }
  }
}

// Writes every sample after the first whose time is strictly greater than
// its predecessor's in the store (written or not), keeping per channel the
// peak by absolute value and the sum of squares of the values written. The
// three files are filled side by side in one pass over the store, the time
// formatted once per line; each channel's values, statistics and scratch
// value come out as separate passes per channel would leave them, because
// every channel still sees its samples in ascending index order.
//
// Each round of samples is taken twice: once for the statistics, a loop
// without calls that keeps its sums in registers, then once for the lines,
// which recomputes each value by the same subtraction.
//
// With pictures on, the statistics loop also feeds the record's three
// envelopes, in the same index order; whether it does is decided once per
// round, so that a run without pictures runs the loop it always ran.
//
// An interruption is looked at once per round; it ends the pass, and the
// function returns false.
//
// On a machine with more than one usable processor, the lines go through
// the channel pipeline instead (write_channels_in_pipeline), with the same
// outcome.
bool write_channels(RunState& state, const double means[3], std::int32_t n) {
  const SampleStore& store = state.store;
  OutputFile* const files[3] = {
      state.x_file.is_open() ? &state.x_file : nullptr,
      state.y_file.is_open() ? &state.y_file : nullptr,
      state.z_file.is_open() ? &state.z_file : nullptr};
  const bool any_writing = files[0] || files[1] || files[2];
  PlotEnvelope* const plot = state.plots ? state.plots->channels : nullptr;
  if (any_writing && n > 1 && uses_channel_pipeline(state)) {
    return write_channels_in_pipeline(state, means, n, plot);
  }

  // A record that writes no line leaves the scratch values as they were.
  WrittenSums sums;
  sums.last = state.scratch;
  char time_text[kMaxNumberChars] = {};
  for (std::int32_t first = 1; first < n; first += kRoundSamples) {
    if (interruption_signal() != 0) return false;
    const std::int32_t stop =
        n - first > kRoundSamples ? first + kRoundSamples : n;
    sum_written(store, means, first, stop, sums, plot);
    if (any_writing)
      write_channel_lines(state.mode.tier, store, means, first, stop, files,
                          time_text);
  }
  keep_sums(state, sums);
  return true;
}

// The lines each channel file of a record of n samples gets: one per
// sample whose time is greater than its predecessor's.
std::uint64_t rows_written(const SampleStore& store, std::int32_t n) {
  std::uint64_t rows = 0;
  for (std::int32_t i = 1; i < n; ++i) rows += store.t[i] > store.t[i - 1];
  return rows;
}

// write_channels through the channel pipeline: the lines as the one-thread
// pass writes them, formatted chunk by chunk by the executor's threads and
// by this one, and appended to the files in chunk order. The statistics and
// the scratch values are taken by this thread alone, in one pass over the
// record in index order, while the chunks are formatted; each channel's
// sums therefore add the same values in the same order as the one-thread
// pass and give the same doubles.
bool write_channels_in_pipeline(RunState& state, const double means[3],
                                std::int32_t n, PlotEnvelope* plot) {
  if (interruption_signal() != 0) return false;
  ChannelPipeline& pipeline = state.channel_pipeline;
  RecordJob& job = pipeline.foreground_job(state);
  OutputFile* const files[3] = {&state.x_file, &state.y_file, &state.z_file};
  for (int k = 0; k < 3; ++k) {
    job.files[k] = files[k]->is_open() ? files[k] : nullptr;
    job.means[k] = means[k];
  }
  job.block_number = state.header.block_number;
  job.event_number = state.header.event_number;
  job.n = n;
  job.tier = state.mode.tier;
  pipeline.submit(state.store, job);

  WrittenSums sums;
  sums.last = state.scratch;
  sum_written(state.store, means, 1, n, sums, plot);
  if (!pipeline.finish_foreground(job)) return false;
  keep_sums(state, sums);
  return true;
}

// The console reads as if the channels were written one after another.
void print_finished_writing(RunState& state) {
  state.console.print("\n finished writing x");
  state.console.print("\n finished writing y");
  state.console.print("\n finished writing z \n");
}

void open_channel_file(RunState& state, OutputFile& file, char channel) {
  const std::string name =
      channel_file_name(state.output_prefix, channel, state.header.block_number,
                        state.header.event_number);
  // A small input makes small channel files: a buffer of its size holds
  // them in a few system calls.
  file.set_capacity(buffer_for_input(state.input_file.identity(),
                                     kLeastChannelBufferSize,
                                     kChannelBufferSize));
  // A channel file that is the input is left out like one that cannot be
  // created, so that the rest of the input is still read as it was.
  const int err = file.open(state.outputs, name, input_identities(state));
  state.console.echo_line("\n ", name);
  if (err != 0) report_incomplete(state, name, err);
}

// Closes a record's channel file or picture. One that could not be written
// whole is removed (an ordinary file: a device or pipe stays), so that no
// cut file looks like a shorter, complete record.
void close_record_file(RunState& state, OutputFile& file) {
  if (!file.is_open()) return;  // its failure to open was reported already
  const bool ordinary = file.is_ordinary_file();
  const int err = file.close();
  if (err == 0) return;
  if (ordinary && state.outputs.remove(file.name()) == 0) {
    report_removed(state, file.name(), err);
  } else {
    report_incomplete(state, file.name(), err);
  }
}

// The record's picture is opened with its channel files, before anything
// is written, so that an interrupted record leaves no picture either (not
// even a previous run's of the same name): it is removed with them.
void open_picture_file(RunState& state, OutputFile& file) {
  const std::string name =
      record_plot_file_name(state.output_prefix, state.header.block_number,
                            state.header.event_number);
  const int err = file.open(state.outputs, name, input_identities(state));
  if (err != 0) report_incomplete(state, name, err);
}

// The finished record: its rms and peak join the summary page, and its
// page is drawn from the envelopes and written.
void write_picture(RunState& state, PlotState& plots) {
  const double rms[3] = {state.x_stats.rms, state.y_stats.rms,
                         state.z_stats.rms};
  const double peak[3] = {state.x_stats.peak, state.y_stats.peak,
                          state.z_stats.peak};
  plots.summary.add_record(state.header.block_number, state.header.event_number,
                           rms, peak);
  OutputFile& file = plots.file;
  if (!file.is_open()) return;  // its failure to open was reported already
  RecordPlotInfo info;
  info.source = state.input_name;
  info.block_number = state.header.block_number;
  info.event_number = state.header.event_number;
  info.unit = plots.unit;
  for (int c = 0; c < 3; ++c) {
    info.rms[c] = rms[c];
    info.peak[c] = peak[c];
  }
  const PlotEnvelope* const channels[3] = {
      &plots.channels[0], &plots.channels[1], &plots.channels[2]};
  render_record_page(info, channels, plots.page);
  file.write(plots.page);
  close_record_file(state, file);
}

// "%ld \t %ld \t %9.4g \t ... \n", event number first, block number
// second, at `out` (kSummaryLineChars of room, count at most 4); returns
// its length.
std::size_t compose_summary_line(char* out, const RecordHeader& header,
                                 const double* values, int count) {
  assert(count <= 4);
  char* p = format_long(out, header.event_number);
  std::memcpy(p, " \t ", 3);
  p = format_long(p + 3, header.block_number);
  for (int k = 0; k < count; ++k) {
    std::memcpy(p, " \t ", 3);
    p = format_g9_4(p + 3, values[k]);
  }
  std::memcpy(p, " \n", 2);
  return static_cast<std::size_t>(p + 2 - out);
}

// The record's files opened, written and closed here, with the one-thread
// pass or through the channel pipeline in the foreground. Returns false when
// the run was interrupted meanwhile: the record's files are then removed.
bool write_record_here(RunState& state, std::int32_t n) {
  const SampleStore& store = state.store;
  open_channel_file(state, state.x_file, 'x');
  open_channel_file(state, state.y_file, 'y');
  open_channel_file(state, state.z_file, 'z');
  // The envelopes need the count of the samples they will get beforehand,
  // to split them into equal shares.
  PlotState* const plots = state.plots.get();
  if (plots != nullptr) {
    open_picture_file(state, plots->file);
    const auto rows = static_cast<std::int64_t>(rows_written(store, n));
    for (PlotEnvelope& e : plots->channels) e.start(rows);
  }

  // The means cover all n stored samples, the first and the ones the time
  // test leaves out included.
  double means[3] = {0.0, 0.0, 0.0};
  if (state.options.mean_removal == 1) channel_means(store, n, means);

  if (!write_channels(state, means, n)) {
    discard_channel_files(state);
    return false;
  }
  print_finished_writing(state);
  close_record_file(state, state.x_file);
  close_record_file(state, state.y_file);
  close_record_file(state, state.z_file);
  return true;
}

// The record written in the background: the console and the
// statistics as write_record_here leaves them, the files written later by
// the channel pipeline from a copy of the samples.
void hand_over_record(RunState& state, RecordJob& job, std::int32_t n) {
  const SampleStore& store = state.store;
  const RecordHeader& header = state.header;
  const char channels[3] = {'x', 'y', 'z'};
  for (int k = 0; k < 3; ++k) {
    job.names[k] = channel_file_name(state.output_prefix, channels[k],
                                     header.block_number, header.event_number);
    state.console.echo_line("\n ", job.names[k]);
  }
  for (double& mean : job.means) mean = 0.0;
  if (state.options.mean_removal == 1) channel_means(store, n, job.means);

  job.block_number = header.block_number;
  job.event_number = header.event_number;
  job.n = n;
  job.tier = state.mode.tier;
  // The chunks are formatted from a copy of the samples, taken here, while
  // the statistics below read the store.
  state.channel_pipeline.submit(state.store, job);

  // A record that writes no line leaves the scratch values as they were.
  WrittenSums sums;
  sums.last = state.scratch;
  sum_written<false>(store, job.means, 1, n, sums, nullptr);
  keep_sums(state, sums);
  // Nothing here may print: printing can hand the transcript over, which
  // reports the finished jobs, and this one's summary lines are not in it
  // yet (write_record puts them there, then prints).
}

}  // namespace

std::string channel_file_name(const std::string& prefix, char channel,
                              std::int32_t block_number,
                              std::int32_t event_number) {
  std::string name = prefix;
  name += '_';
  name += channel;
  name += '_';
  append_record_number(name, block_number, event_number);
  return name;
}

bool write_record(RunState& state) {
  const std::int32_t n = state.last_count;
  state.console.print("\n writing data \n");

  RecordJob* const job =
      writes_in_background(state, n)
          ? state.channel_pipeline.next_job(state, state.header.block_number,
                                            state.header.event_number, n)
          : nullptr;
  if (job != nullptr) {
    hand_over_record(state, *job, n);
  } else {
    // Files written here come after those of the records handed over.
    settle_channel_files(state);
    if (!write_record_here(state, n)) return false;
  }
  // The rms divides by the stored count n, not by the lines written; a
  // record of 0 samples gives 0/0, a NaN, printed as such.
  const double divisor = n;
  state.x_stats.rms = std::sqrt(state.x_stats.rms / divisor);
  state.y_stats.rms = std::sqrt(state.y_stats.rms / divisor);
  state.z_stats.rms = std::sqrt(state.z_stats.rms / divisor);
  state.overall_rms = std::sqrt(std::pow(state.z_stats.rms, 2.0) +
                                std::pow(state.y_stats.rms, 2.0) +
                                std::pow(state.x_stats.rms, 2.0));

  const double rms_values[4] = {state.x_stats.rms, state.y_stats.rms,
                                state.z_stats.rms, state.overall_rms};
  const double peak_values[3] = {state.x_stats.peak, state.y_stats.peak,
                                 state.z_stats.peak};
  if (job != nullptr) {
    // The lines go out when the job is reported, after its files; until
    // they are in the job, nothing may report it (see hand_over_record).
    job->summary_lengths[0] = compose_summary_line(job->summary_lines[0],
                                                   state.header, rms_values, 4);
    job->summary_lengths[1] = compose_summary_line(
        job->summary_lines[1], state.header, peak_values, 3);
    print_finished_writing(state);
  } else {
    if (state.plots) write_picture(state, *state.plots);
    char line[kSummaryLineChars];
    state.summary.rms_file.write(std::string_view(
        line, compose_summary_line(line, state.header, rms_values, 4)));
    state.summary.peak_file.write(std::string_view(
        line, compose_summary_line(line, state.header, peak_values, 3)));
    summary_lines_written(state, n);
  }

  if (state.keeps_figures) {
    RecordFigures figures;
    figures.block_number = state.header.block_number;
    figures.event_number = state.header.event_number;
    figures.samples = n;
    std::copy(std::begin(rms_values), std::end(rms_values), figures.rms);
    std::copy(std::begin(peak_values), std::end(peak_values), figures.peak);
    state.figures.push_back(figures);
  }
  state.x_stats.rms = 0.0;
  state.y_stats.rms = 0.0;
  state.z_stats.rms = 0.0;
  state.overall_rms = 0.0;
  ++state.records_written;
  return true;
}

void discard_channel_files(RunState& state) {
  settle_channel_files(state);
  for (OutputFile* channel : {&state.x_file, &state.y_file, &state.z_file}) {
    if (!channel->is_open()) continue;
    channel->close();
    state.outputs.remove(channel->name());
  }
  // The record's picture goes with them.
  if (state.plots && state.plots->file.is_open()) {
    state.plots->file.close();
    state.outputs.remove(state.plots->file.name());
  }
}

}  // namespace varnex
