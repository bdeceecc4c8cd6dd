#include "batch_run.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Varnex_data.hpp"
#include "batch_report.hpp"
#include "channel_pipeline.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "console_owner.hpp"
#include "executor.hpp"
#include "export_folders.hpp"
#include "file_system.hpp"
#include "input_file.hpp"
#include "key_wait.hpp"
#include "memory_budget.hpp"
#include "output_file.hpp"
#include "output_names.hpp"
#include "process.hpp"
#include "record_scanner.hpp"
#include "run_report.hpp"
#include "run_state.hpp"
#include "summary_table.hpp"
#include "utf8_path.hpp"
#include "worker_thread.hpp"

namespace varnex {

namespace {

using Clock = std::chrono::steady_clock;

// The answers the dialogue would have been given, from the options.
// With --plot, the pictures' unit too.
struct Answers {
  RunOptions options;
  bool plot = false;
  std::string_view unit;
};

Answers answers_of(const CommandLine& line) {
  Answers answers;
  const bool accel = line.type == RecordType::kAccel;
  if (line.convert)
    answers.options.scale_factor = accel ? kAccelToG : kStrainToMicrostrain;
  answers.options.mean_removal = line.mean_removal ? 1 : 2;
  answers.plot = line.plot;
  if (accel) {
    answers.unit = line.convert ? "G" : "m/sec^2";
  } else {
    answers.unit = line.convert ? "microstrain" : "strain";
  }
  return answers;
}

enum class Outcome { kNotStarted, kComplete, kIncomplete, kInterrupted };

// An export's status in the summary table when it has one.
constexpr std::string_view kNotStarted = "not started";
constexpr std::string_view kNotRead = "could not be read";
constexpr std::string_view kOutputsNotOpened = "outputs could not be opened";
constexpr std::string_view kInterrupted = "interrupted";
constexpr std::string_view kEndedInsideRecord = "input ended inside a record";
constexpr std::string_view kRecordNotHeld = "a record did not fit in memory";
constexpr std::string_view kNoRecord = "no record found";
constexpr std::string_view kOutputIncomplete = "output incomplete";
constexpr std::string_view kOutOfMemory = "out of memory";

// What went wrong in a run that got as far as its scan, for the table.
std::string_view status_of(const RunState& state) {
  if (state.input_file.error() != 0) return kNotRead;
  if (state.record_in_hand) return kEndedInsideRecord;
  if (state.records_not_held != 0) return kRecordNotHeld;
  if (state.records_written == 0) return kNoRecord;
  if (state.output_incomplete) return kOutputIncomplete;
  return {};
}

// Removes the files an earlier run on the export's prefix left of its
// per-record outputs and summary page, now that the run's summary files
// are emptied: the run's results are one set. A file that cannot be removed
// is named, and the run is incomplete. Returns how many were removed.
std::uint64_t remove_earlier_outputs(RunState& state) {
  std::uint64_t removed = 0;
  for (const std::string& name :
       earlier_outputs(state.output_prefix, input_identities(state))) {
    const int err = state.outputs.remove(name);
    if (err == 0) {
      ++removed;
    } else if (err != ENOENT) {
      report_about(name,
                   std::string("an earlier run's file; it could not be "
                               "removed: ") +
                       std::strerror(err),
                   state.console.errors);
      state.output_incomplete = true;
    }
  }
  return removed;
}

struct Finished {
  Outcome outcome = Outcome::kNotStarted;
  ExportResult result;
  std::uint64_t bytes_read = 0;
  // For the summary table: the records' figures, and what went wrong ("" when
  // the export was converted whole).
  std::vector<RecordFigures> figures;
  std::string_view status = kNotStarted;
};

// What the workers share with the main thread.
struct Batch {
  ConversionMode mode;
  // The process's worker threads, shared by every export's parallel work.
  Executor* executor = nullptr;
  // The exports' sample memory, one budget for the batch.
  MemoryBudget* memory = nullptr;
  std::vector<BatchExport> exports;
  // Which file each export is: no output of the batch may be one of them.
  BatchInputs inputs_of_batch;
  Answers answers;
  bool keeps_figures = false;  // --summary
  // Files in the folders given that are not exports, and whether every
  // folder could be listed and every file in it read.
  std::uint64_t skipped = 0;
  bool listing_complete = true;
  std::atomic<std::size_t> next{0};

  std::mutex mutex;
  std::condition_variable changed;
  // Per worker, the input of its export in hand, for the progress line:
  // the main thread reads its count while the worker converts.
  std::vector<const InputFile*> inputs;
  // Each export's outcome, in its slot, and the exports finished in the
  // order they finished: both sized before any export starts, so that a
  // worker hands its outcome over without allocating (memory may have run
  // out just then).
  std::vector<Finished> outcomes;
  std::vector<std::size_t> finished_order;
  std::size_t reported = 0;  // finished_order's entries reported so far
  std::size_t workers_running = 0;
  // Every thread's lines on standard error, below the status line.
  StandardError errors;
};

// Converts one export with a run state of its own, as the dialogue would
// with the same answers, but silently. Every shortfall gets one line on
// standard error naming the export.
Finished convert_export(Batch& batch, std::size_t slot, std::size_t index) {
  const BatchExport& entry = batch.exports[index];
  Finished finished;
  const Clock::time_point start = Clock::now();
  std::unique_ptr<RunState> owned;
  try {
    owned = std::make_unique<RunState>();
    RunState& state = *owned;
    use_mode(state, batch.mode);
    state.executor.use(*batch.executor);
    state.store.budget = batch.memory;
    state.store.budget_holder = index;
    state.batch_inputs = &batch.inputs_of_batch;
    state.console.silence();
    state.console.errors = &batch.errors;
    state.input_name = entry.name;
    state.output_prefix = entry.prefix;
    state.options = batch.answers.options;
    state.keeps_figures = batch.keeps_figures;
    if (batch.answers.plot) {
      state.plots = std::make_unique<PlotState>();
      state.plots->unit = batch.answers.unit;
    }

    finished.status = kNotRead;
    const int open_error = entry.no_match ? ENOENT
                           : entry.standard_input
                               ? state.input_file.open_standard_input()
                               : state.input_file.open(state.input_name);
    if (open_error != 0) {
      // An export that waited to be opened (a named pipe without a writer)
      // when the batch was interrupted.
      if (open_error == EINTR && interruption_signal() != 0) {
        report_about(state.input_name, "interrupted before it was opened",
                     &batch.errors);
        finished.status = kInterrupted;
      } else {
        report_file_error(state.input_name, open_error, &batch.errors);
      }
      return finished;
    }
    finished.status = kOutputsNotOpened;
    if (!open_summary_files(state)) return finished;
    finished.result.earlier_removed = remove_earlier_outputs(state);
    {
      const std::lock_guard lock(batch.mutex);
      batch.inputs[slot] = &state.input_file;
    }
    state.scan_begun = true;
    scan_records(state);
    settle_channel_files(state);
    finished.bytes_read = state.input_file.bytes_read();

    if (interruption_signal() != 0) {
      finish_summary_files(state);
      report_interrupted(state, state.record_in_hand);
      finished.outcome = Outcome::kInterrupted;
      finished.status = kInterrupted;
    } else {
      if (state.input_file.error() != 0)
        report_incomplete(state, state.input_name, state.input_file.error());
      if (state.record_in_hand) {
        report_about(state.input_name,
                     std::string("the input ended inside ") +
                         record_words(state.header.event_number,
                                      state.header.block_number)
                             .c_str() +
                         "; it was not written",
                     &batch.errors);
      } else if (state.records_written == 0 && state.records_not_held == 0) {
        report_about(state.input_name, "no record was found", &batch.errors);
      }
      finish_summary_files(state);
      const bool whole = !state.output_incomplete && !state.record_in_hand &&
                         state.records_written > 0;
      finished.outcome = whole ? Outcome::kComplete : Outcome::kIncomplete;
      finished.status = status_of(state);
    }
    finished.result.records_written = state.records_written;
    finished.result.records_dropped =
        state.records_not_held + (state.record_in_hand ? 1 : 0);
    finished.result.samples = state.samples_written;
    finished.result.files_not_written = state.files_not_written;
    finished.figures = std::move(state.figures);
  } catch (const std::bad_alloc&) {
    report_about(entry.name, "out of memory", &batch.errors);
    finished.status = kOutOfMemory;
    if (owned) {
      salvage_after_out_of_memory(*owned);
      finished.figures = std::move(owned->figures);
      if (owned->scan_begun) finished.outcome = Outcome::kIncomplete;
    }
  }
  {
    const std::lock_guard lock(batch.mutex);
    batch.inputs[slot] = nullptr;
  }
  finished.result.seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  return finished;
}

// A worker takes the next export not yet taken until none is left or the
// batch is interrupted.
// What one of the batch's threads is given: the batch, and its own slot.
struct ExportThread {
  Batch* batch = nullptr;
  std::size_t slot = 0;
  WorkerThread thread;
};

void work(Batch& batch, std::size_t slot);

void run_export_thread(void* arg) {
  const ExportThread& self = *static_cast<const ExportThread*>(arg);
  work(*self.batch, self.slot);
}

void work(Batch& batch, std::size_t slot) {
  for (;;) {
    const std::size_t i = batch.next.fetch_add(1);
    if (i >= batch.exports.size() || interruption_signal() != 0) break;
    batch.memory->begin(i);
    Finished finished = convert_export(batch, slot, i);
    batch.memory->end(i);
    const std::lock_guard lock(batch.mutex);
    batch.outcomes[i] = std::move(finished);
    batch.finished_order.push_back(i);  // within its reserved room
    batch.changed.notify_one();
  }
  bool last = false;
  {
    const std::lock_guard lock(batch.mutex);
    last = --batch.workers_running == 0;
    batch.changed.notify_one();
  }
  // The other exports' parallel work is this thread's now, until the last
  // export is done.
  if (last) {
    batch.executor->release_lent();
  } else {
    batch.executor->lend();
  }
}

// The output folder, made when missing (its parent must exist), and in it
// the folders of the exports' prefixes that are missing, such as the
// mirrored folders of a folder given as export. Returns false, having named
// the folder and the reason. `made` gets each folder this run made, outer
// ones first, so that those left empty can be taken away again. Names are
// UTF-8 and go to the platform's own calls.
bool make_output_folder(const std::string& folder, bool parent_must_exist,
                        std::vector<std::string>& made) {
  PathKind kind = path_kind(folder);
  if (kind == PathKind::kFolder) return true;
  if (kind != PathKind::kMissing) {
    report_about(folder, "is not a folder");
    return false;
  }
  const std::string parent = name_of(path_of(folder).parent_path());
  if (!parent_must_exist && !parent.empty() &&
      !make_output_folder(parent, false, made))
    return false;
  const int err = make_folder(folder);
  if (err == 0) made.push_back(folder);
  if (err != 0 && err != EEXIST) {
    report_about(folder, "cannot make the output folder: " +
                             std::string(std::strerror(err)));
    return false;
  }
  kind = path_kind(folder);
  if (kind != PathKind::kFolder) {
    report_about(folder, "is not a folder");
    return false;
  }
  return true;
}

bool make_output_folders(const std::string& output_dir,
                         const std::vector<BatchExport>& exports,
                         std::vector<std::string>& made) {
  if (!make_output_folder(output_dir, true, made)) return false;
  for (const BatchExport& e : exports) {
    const std::string folder = name_of(path_of(e.prefix).parent_path());
    if (!folder.empty() && !make_output_folder(folder, false, made))
      return false;
  }
  return true;
}

// Writes `text` to standard output at once. Returns 0, or the errno of the
// failure when it could not be written whole; a reader that went away
// (EPIPE: the lines piped into head) is no failure of the run's.
int print_out(const std::string& text) {
  const int err = write_text_parts(stdout, {text});
  return err == EPIPE ? 0 : err;
}

// Keeps the first failure to write a result line, for the run's end.
void keep_first(int& kept, int err) {
  if (kept == 0) kept = err;
}

// The identity `output` names an export of the batch: which one.
std::string_view export_that_is(const Batch& batch,
                                const FileIdentity& output) {
  const BatchInputs& inputs = batch.inputs_of_batch;
  for (std::size_t k = 0; k < inputs.identities.size(); ++k)
    if (inputs.identities[k].same_file(output)) return inputs.names[k];
  return {};
}

// Writes the summary table of every export, in batch order, once every
// export has finished. Returns false, having named the file and the
// reason, when it could not be written.
bool write_table(const CommandLine& line, const Batch& batch) {
  if (line.summary_file.empty()) return true;
  int err = 0;
  try {
    std::vector<ExportFigures> exports;
    exports.reserve(batch.exports.size());
    for (std::size_t i = 0; i < batch.exports.size(); ++i) {
      const Finished& finished = batch.outcomes[i];
      exports.push_back(
          {batch.exports[i].name, &finished.figures, finished.status});
    }
    const std::string text = summary_table_text(exports, batch.answers.unit);
    err = write_summary_table(line.summary_file, text,
                              InputIdentities{{}, &batch.inputs_of_batch});
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  if (err == 0) return true;
  if (err == kSameFileAsInput) {
    FileIdentity output;
    identify_path(line.summary_file, output);
    report_same_file_as_input(line.summary_file, export_that_is(batch, output));
  } else {
    report_file_error(line.summary_file, err);
  }
  return false;
}

int run_batch(const CommandLine& line, Batch& batch) {
  const std::size_t count = batch.exports.size();
  std::uint64_t total_bytes = 0;
  for (const BatchExport& entry : batch.exports) {
    FileIdentity identity;
    if (identify_path(entry.name, identity) == 0 && identity.regular)
      total_bytes += identity.size;
  }
  const auto processors = static_cast<std::size_t>(usable_processors());
  // No more exports at once than processors: more would only take turns
  // on them, each holding its record's samples meanwhile.
  std::size_t jobs = line.jobs != 0 ? line.jobs : processors;
  jobs = std::clamp<std::size_t>(jobs, 1, std::min(count, processors));

  prepare_allocator_for_threads();
  // One set of workers for the whole batch, one per processor the exports
  // leave free: each export's parallel work queues for them instead of
  // starting threads of its own, and a thread that runs out of exports
  // joins them until the batch ends.
  Executor executor(static_cast<int>(processors - jobs),
                    static_cast<int>(processors) - 1);
  batch.executor = &executor;
  MemoryBudget memory(default_memory_budget(), count);
  batch.memory = &memory;
  catch_interruptions();
  const Clock::time_point start = Clock::now();
  // Everything the workers and the reporting need is allocated here,
  // before any export starts: memory running out up to this point is a
  // batch that could not start (status 2), and past it no allocation
  // failure leaves this function while workers run.
  batch.inputs.resize(jobs);
  batch.outcomes.resize(count);
  batch.finished_order.reserve(count);
  // Small stacks: under an address-space limit, what a thread's stack does
  // not take is left to the exports' samples.
  const std::unique_ptr<ExportThread[]> workers(new ExportThread[jobs]);
  std::size_t started_threads = 0;
  {
    const std::lock_guard lock(batch.mutex);
    batch.workers_running = jobs;
  }
  for (std::size_t w = 0; w < jobs; ++w) {
    workers[w].batch = &batch;
    workers[w].slot = w;
    if (workers[w].thread.start(run_export_thread, &workers[w],
                                kExportStackBytes, true)) {
      ++started_threads;
    } else {
      // No more threads to be had (the system's limit, or no memory for
      // one): those started share the exports. If they are done already,
      // the last of them lent itself to the executor for threads that were
      // never to come: its lend ends here.
      bool none_left = false;
      {
        const std::lock_guard lock(batch.mutex);
        batch.workers_running -= jobs - w;
        none_left = batch.workers_running == 0;
      }
      if (none_left) executor.release_lent();
      break;
    }
  }
  if (started_threads == 0) {
    batch.workers_running = 1;
    work(batch, 0);
  }

  ProgressLine progress(
      is_terminal(2) && !line.quiet, [] { return Clock::now(); },
      [] { return terminal_columns(2); }, batch.errors);
  BatchTotals totals;
  totals.exports = count;
  std::uint64_t exports_done = 0;
  std::uint64_t bytes_done = 0;
  std::size_t started = 0;
  int lines_error = 0;         // the result lines could not be written
  bool out_of_memory = false;  // a result line could not be composed
  {
    std::unique_lock lock(batch.mutex);
    for (;;) {
      const bool ending = batch.workers_running == 0;
      while (batch.reported < batch.finished_order.size()) {
        const std::size_t i = batch.finished_order[batch.reported++];
        Finished& finished = batch.outcomes[i];
        ++exports_done;
        bytes_done += finished.bytes_read;
        if (finished.outcome == Outcome::kNotStarted) continue;
        ++started;
        if (finished.outcome == Outcome::kComplete) ++totals.complete;
        totals.records_written += finished.result.records_written;
        totals.records_dropped += finished.result.records_dropped;
        totals.samples += finished.result.samples;
        if (!line.quiet && finished.outcome != Outcome::kInterrupted) {
          progress.clear();
          try {
            finished.result.name = batch.exports[i].name;
            keep_first(lines_error,
                       print_out(export_result_line(finished.result)));
          } catch (const std::bad_alloc&) {
            // The export's files are as its own lines on standard error
            // say; only its result line is lost, and said to be.
            report_about(batch.exports[i].name,
                         "out of memory for its result line", &batch.errors);
            out_of_memory = true;
          }
        }
      }
      if (ending) break;
      // The signal went to one thread; a worker waiting for input (a pipe)
      // gets it too. Sent again each round, in case one was about to wait.
      if (interruption_signal() != 0)
        for (std::size_t w = 0; w < started_threads; ++w)
          workers[w].thread.pass_interruption();
      Progress now{exports_done, count, bytes_done, total_bytes};
      for (const InputFile* input : batch.inputs)
        if (input != nullptr) now.bytes_read += input->bytes_read();
      try {
        progress.update(now);
      } catch (const std::bad_alloc&) {
        // The status line is not drawn this time; the batch goes on.
      }
      batch.changed.wait_for(lock, ProgressLine::kRedrawInterval);
    }
  }
  progress.clear();
  for (std::size_t w = 0; w < started_threads; ++w) workers[w].thread.join();
  stop_catching_interruptions();
  // Written also after an interruption, which it then records.
  const bool table_written = write_table(line, batch);

  // Every running export has written out its summary files and said so;
  // those never started are counted, the first of them named.
  if (interruption_signal() != 0) {
    std::fflush(stdout);
    try {
      std::vector<bool> finished(count, false);
      for (const std::size_t i : batch.finished_order) finished[i] = true;
      std::vector<std::string> never;
      for (std::size_t i = 0; i < count; ++i)
        if (!finished[i]) never.push_back(batch.exports[i].name);
      if (!never.empty()) report_about("interrupted", not_started_text(never));
    } catch (const std::bad_alloc&) {
      report_about("interrupted", "some exports were not started");
    }
    end_by_interruption(interruption_signal());
  }
  totals.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  totals.skipped = batch.skipped;
  if ((count > 1 || totals.skipped > 0) && !line.quiet) {
    try {
      keep_first(lines_error, print_out(batch_closing_line(totals)));
    } catch (const std::bad_alloc&) {
      report_out_of_memory();
      out_of_memory = true;
    }
  }
  if (lines_error != 0) report_file_error("standard output", lines_error);
  if (started == 0) return kBatchUsageError;
  return totals.complete == count && lines_error == 0 && !out_of_memory &&
                 table_written && batch.listing_complete
             ? kBatchComplete
             : kBatchIncomplete;
}

// An export that is not an ordinary file (/dev/stdin, a pipe) has no folder
// of its own for its outputs: they would land among the devices. Returns the
// usage error for the first such export, or an empty text.
std::string exports_needing_a_place(const std::vector<BatchExport>& exports) {
  for (const BatchExport& e : exports) {
    if (e.standard_input) continue;
    const std::string& name = e.name;
    if (path_kind(name) != PathKind::kOther) continue;
    return name +
           ": not an ordinary file: name its outputs with -p PREFIX or "
           "-o DIR";
  }
  return {};
}

// A summary file (or, with pictures, summary page) of one export that is,
// by whatever name or link, another export of the batch: converting would
// empty that export. Returns the usage error naming both, or an empty text.
// Files are told apart by identity (device and file number), so a hard link
// is caught as well as a symbolic one.
std::string summary_outputs_that_are_exports(
    const std::vector<BatchExport>& exports, const BatchInputs& batch_inputs,
    bool plot) {
  const std::vector<FileIdentity>& inputs = batch_inputs.identities;
  const std::string_view suffixes[] = {kLogSuffix, kRmsSuffix, kPeakSuffix,
                                       kSummaryPictureSuffix};
  for (std::size_t i = 0; i < exports.size(); ++i) {
    for (const std::string_view suffix : suffixes) {
      if (suffix == kSummaryPictureSuffix && !plot) continue;
      const std::string name = exports[i].prefix + std::string(suffix);
      FileIdentity output;
      if (identify_path(name, output) != 0) continue;
      for (std::size_t k = 0; k < exports.size(); ++k) {
        // An export's own input among its outputs is refused when it
        // starts, as in the dialogue.
        if (k == i || !output.same_file(inputs[k])) continue;
        return "output " + in_quotes(name) + " of " +
               in_quotes(exports[i].name) + " is the export " +
               in_quotes(exports[k].name) + " of the same batch";
      }
    }
  }
  return {};
}

// -n: each export with its output prefix and the number of files of an
// earlier run that a run would remove; nothing is converted or made.
int list_dry_run(const Batch& batch) {
  int lines_error = 0;
  for (std::size_t i = 0; i < batch.exports.size(); ++i) {
    const BatchExport& e = batch.exports[i];
    const InputIdentities inputs{batch.inputs_of_batch.identities[i],
                                 &batch.inputs_of_batch};
    const std::size_t n = earlier_outputs(e.prefix, inputs).size();
    keep_first(
        lines_error,
        print_out(e.name + " -> " + e.prefix + "_*: " + std::to_string(n) +
                  (n == 1 ? " earlier file" : " earlier files") +
                  " to remove\n"));
  }
  if (batch.skipped > 0) {
    keep_first(lines_error,
               print_out(std::to_string(batch.skipped) +
                         (batch.skipped == 1 ? " other file" : " other files") +
                         " skipped\n"));
  }
  if (lines_error != 0) {
    report_file_error("standard output", lines_error);
    return kBatchIncomplete;
  }
  return batch.listing_complete ? kBatchComplete : kBatchIncomplete;
}

// The command line's work up to its exit status.
int run_parsed(const ParsedCommandLine& parsed, const ConversionMode& mode) {
  if (!parsed.ok()) {
    write_text_parts(stderr, {usage_error_text(parsed.usage_error)});
    return kBatchUsageError;
  }
  const CommandLine& line = parsed.command_line;
  if (line.help || line.version) {
    const int err =
        print_out(std::string(line.help ? usage_text() : version_text()));
    if (err == 0) return kBatchComplete;
    report_file_error("standard output", err);
    return kBatchUsageError;
  }

  Batch batch;
  batch.mode = mode;
  batch.answers = answers_of(line);
  batch.keeps_figures = !line.summary_file.empty();
  std::vector<ExpandedExport> arguments;
  if (program_expands_wildcards()) {
    arguments = expand_wildcards(line.exports);
  } else {
    for (const std::string& name : line.exports) arguments.push_back({name});
  }
  FolderExports found;
  for (const ExpandedExport& e : arguments) {
    if (e.name == "-") {
      found.exports.push_back({e.name, {}, false, true});
    } else if (e.matched && path_kind(e.name) == PathKind::kFolder) {
      if (list_folder_exports(e.name, line.recursive, line.output_dir, found) ==
          0) {
        report_about(e.name, "holds no export");
        found.complete = false;
      }
    } else {
      found.exports.push_back({e.name, {}, !e.matched});
    }
  }
  batch.exports = std::move(found.exports);
  batch.skipped = found.skipped;
  batch.listing_complete = found.complete;
  if (batch.exports.empty()) return kBatchUsageError;  // each folder said so
  if (!line.prefix.empty() && batch.exports.size() > 1) {
    std::fputs(usage_error_text(
                   "option --prefix names the outputs of one export, but " +
                   std::to_string(batch.exports.size()) + " exports were found")
                   .c_str(),
               stderr);
    return kBatchUsageError;
  }
  // A folder's exports have their prefixes from the listing, unless a
  // prefix is given.
  for (BatchExport& e : batch.exports)
    if (e.prefix.empty() || !line.prefix.empty())
      e.prefix = output_prefix(e.name, line.prefix, line.output_dir);

  // Refused before anything is converted or made.
  std::string batch_error = line.prefix.empty() && line.output_dir.empty()
                                ? exports_needing_a_place(batch.exports)
                                : std::string();
  if (batch_error.empty())
    batch_error = check_batch(batch.exports, file_names_ignore_case());
  for (const BatchExport& e : batch.exports) {
    FileIdentity identity;
    if (e.standard_input) {
      identify_file(0, identity);
    } else {
      identify_path(e.name, identity);
    }
    batch.inputs_of_batch.names.push_back(e.name);
    batch.inputs_of_batch.identities.push_back(identity);
  }
  if (batch_error.empty()) {
    batch_error = summary_outputs_that_are_exports(
        batch.exports, batch.inputs_of_batch, line.plot);
  }
  if (batch_error.empty() && !line.summary_file.empty()) {
    batch_error = check_summary_table(line.summary_file, batch.exports,
                                      file_names_ignore_case());
    FileIdentity table;
    if (batch_error.empty() && identify_path(line.summary_file, table) == 0) {
      const std::string_view input = export_that_is(batch, table);
      if (!input.empty()) {
        batch_error = "the summary table " + in_quotes(line.summary_file) +
                      " is the export " + in_quotes(input) +
                      " of the same batch";
      }
    }
  }
  if (!batch_error.empty()) {
    write_text_parts(stderr, {usage_error_text(batch_error)});
    return kBatchUsageError;
  }
  if (line.dry_run) return list_dry_run(batch);

  // Folders this run made and left empty (no export could be started, or
  // memory ran out before any did) are not left behind, the deepest first.
  std::vector<std::string> folders_made;
  const auto remove_if_unused = [&] {
    for (auto it = folders_made.rbegin(); it != folders_made.rend(); ++it)
      remove_empty_folder(*it);
  };
  if (!line.output_dir.empty() &&
      !make_output_folders(line.output_dir, batch.exports, folders_made)) {
    remove_if_unused();
    return kBatchUsageError;
  }
  int status = kBatchUsageError;
  try {
    status = run_batch(line, batch);
  } catch (const std::bad_alloc&) {
    remove_if_unused();
    throw;
  }
  remove_if_unused();
  return status;
}

}  // namespace

int run_command_line(int argc, const char* const* argv,
                     const ConversionMode& mode) {
  open_closed_standard_descriptors();
  keep_running_on_broken_pipe();
  keep_running_past_file_size_limit();

  int status = kBatchUsageError;
  bool no_wait = false;
  try {
    const ParsedCommandLine parsed =
        parse_command_line(argc, argv, slash_asks_for_help());
    no_wait = parsed.ok() && parsed.command_line.no_wait;
    status = run_parsed(parsed, mode);
  } catch (const std::bad_alloc&) {
    // Only the set-up can get here, before any export has started.
    report_out_of_memory();
    status = kBatchUsageError;
  }
  // A console window made for the program alone (exports dropped onto its
  // icon) would close at once, taking the result and error lines with it.
  if (waits_for_key_at_end(RunMode::kCommandLine, no_wait,
                           console_process_count())) {
    std::fflush(stdout);
    wait_for_key();
  }
  return status;
}

}  // namespace varnex
