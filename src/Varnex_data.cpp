#include "Varnex_data.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "answer_warnings.hpp"
#include "channel_pipeline.hpp"
#include "console.hpp"
#include "console_owner.hpp"
#include "file_system.hpp"
#include "input_file.hpp"
#include "key_wait.hpp"
#include "output_file.hpp"
#include "output_names.hpp"
#include "process.hpp"
#include "record_plot.hpp"
#include "record_scanner.hpp"
#include "record_writer.hpp"
#include "run_report.hpp"
#include "run_state.hpp"

namespace varnex {

namespace {

constexpr std::string_view kBanner =
    "\n\n  Varnex_data  ver 2.6    June 10, 2005 \n"
    "  Varnex data tools, for test engineers of three-axis recorders \n"
    "\n  This program converts Varnex text files into"
    "\n  individual channel files for each record. \n"
    "\n  The input file must have four columns. "
    "\n  time(sec) & three acceleration columns. \n\n"
    "\n  Enter the input filename.\n";

}  // namespace

// Opens the three summary files on the prefix so that a run that cannot
// start leaves the user's files as they were. Each is first opened without
// emptying (created if missing), checked not to be the input file, and, for
// the log, locked against a second run on the same prefix; only when all
// three have passed are they emptied. When one fails, the files that this
// run created are removed and the others are left untouched. Returns false,
// having named the file and the reason.
bool open_summary_files(RunState& state) {
  struct Entry {
    OutputFile* file;
    std::string_view suffix;
    bool created;
  } entries[] = {{&state.summary.log_file, kLogSuffix, false},
                 {&state.summary.rms_file, kRmsSuffix, false},
                 {&state.summary.peak_file, kPeakSuffix, false}};
  constexpr std::size_t kCount = std::size(entries);
  // Closes the first `opened` files and removes those this run created.
  auto give_up = [&](std::size_t opened) {
    for (std::size_t i = 0; i < opened; ++i) {
      entries[i].file->close();
      if (entries[i].created) state.outputs.remove(entries[i].file->name());
    }
  };

  const std::size_t capacity = buffer_for_input(
      state.input_file.identity(), kLeastSummaryBufferSize, kSummaryBufferSize);
  for (std::size_t i = 0; i < kCount; ++i) {
    Entry& e = entries[i];
    OutputFile& file = *e.file;
    file.set_capacity(capacity);
    const std::string name = state.output_prefix + std::string(e.suffix);
    const int err = file.open_unemptied(state.outputs, name, e.created);
    if (err != 0) {
      state.console.flush();
      report_file_error(name, err, state.console.errors);
      give_up(i);
      return false;
    }
    if (file.identity().same_file(state.input_file.identity())) {
      state.console.flush();
      report_same_file_as_input(name, state.input_name, state.console.errors);
      give_up(i + 1);
      return false;
    }
    // The log is opened first, so a run that finds its lock held has made
    // nothing else. Even a log made by this run a moment ago is left: the
    // run holding the lock opened it since and writes it now.
    const FileLock lock = i == 0 ? file.lock() : FileLock::kUnsupported;
    if (lock == FileLock::kHeldElsewhere) {
      state.console.flush();
      report_file_locked(name, state.console.errors);
      file.close();
      return false;
    }
    if (lock == FileLock::kRefused) {
      // Not a reason to stop: the lock only keeps a second run from
      // writing the same files at once, which the user is told to avoid.
      state.console.flush();
      report_about(name,
                   "could not be locked (the file system would not); going "
                   "on without the lock, so no other run may write these "
                   "files meanwhile",
                   state.console.errors);
    }
  }
  for (Entry& e : entries) {
    const int err = e.file->empty();
    if (err != 0) {
      state.console.flush();
      report_file_error(e.file->name(), err, state.console.errors);
      give_up(kCount);
      return false;
    }
  }
  return true;
}

namespace {

// Reads one yes/no or type answer; an answer that is not a number leaves
// the field as it was. An answer that is not 1 or 2 is warned about at
// once; one that standard input never gave is noted in `missing`.
void ask(RunState& state, std::vector<MissingAnswer>& missing, Answer answer,
         std::string_view prompt, std::int32_t& field) {
  state.console.prompt(prompt);
  std::string found;
  const auto read = state.console_input.read_long(field, found);
  if (read == ConsoleInput::NumberRead::kEnded) {
    missing.push_back({answer, field});
  } else {
    report_answer_warning(answer_warning(answer, read, found, field));
  }
}

// An answer is a C string: a NUL byte typed into it ends it, for the file
// it names as much as for the console.
void as_c_string(std::string& answer) {
  answer.resize(std::char_traits<char>::length(answer.c_str()));
}

// A transcript that could not be written (a full disk) is reported once,
// at the end; a reader that went away (EPIPE: the transcript piped into
// head) is not a failure of the run.
void report_transcript_failure(RunState& state) {
  if (state.console.flush()) return;
  const OutputFile& out = state.console.out;
  if (out.error() != EPIPE) report_incomplete(state, out.name(), out.error());
}

// The end of an interrupted run: the summary files get every finished
// record and are written out, one line names the record that was not
// written (its channel files are already removed), and the process ends by
// the signal. The terminal was not touched during the scan.
[[noreturn]] void end_interrupted_run(RunState& state, bool record_lost) {
  state.console.flush();
  finish_summary_files(state);
  report_interrupted(state, record_lost);
  end_by_interruption(interruption_signal());
}

}  // namespace

namespace {

// The export's summary page, written while the log still holds the run's
// lock. Drawn also when no record was written (the page says so), like the
// RMS and peak files, which exist then too. A page that memory cannot hold
// is reported as not written; the summary files are still closed.
void write_summary_picture(RunState& state) {
  PlotState& plots = *state.plots;
  OutputFile& file = plots.file;
  std::string name;
  int err = 0;
  try {
    name = summary_plot_file_name(state.output_prefix);
    plots.summary.render(state.input_name, plots.unit, plots.page);
    err = file.open(state.outputs, name, input_identities(state));
    if (err == 0) {
      file.write(plots.page);
      err = file.close();
    }
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  if (err == 0) return;
  if (!name.empty()) {
    report_incomplete(state, name, err);
    return;
  }
  // Not even its name could be composed: the line names the export.
  report_about(state.input_name,
               "its summary picture could not be held in memory; it was not "
               "written",
               state.console.errors);
  state.output_incomplete = true;
}

}  // namespace

void finish_summary_files(RunState& state) {
  // The records written in the background are complete first.
  settle_channel_files(state);
  // Only a run that started (its log open) draws its summary page.
  if (state.plots && state.summary.log_file.is_open())
    write_summary_picture(state);
  for (OutputFile* file : {&state.summary.rms_file, &state.summary.peak_file,
                           &state.summary.log_file}) {
    if (!file->is_open()) continue;
    const int err = file->close();
    if (err != 0) report_incomplete(state, file->name(), err);
  }
}

void salvage_after_out_of_memory(RunState& state) {
  discard_channel_files(state);
  finish_summary_files(state);
}

void report_interrupted(const RunState& state, bool record_lost) {
  if (record_lost) {
    char what[128];
    std::snprintf(
        what, sizeof what, "interrupted; %s was not written",
        record_words(state.header.event_number, state.header.block_number)
            .c_str());
    report_about(state.input_name, what, state.console.errors);
  } else {
    report_about(state.input_name, "interrupted; no record was in hand",
                 state.console.errors);
  }
}

namespace {

// The dialogue: the banner, the input file, the prefix with the summary
// files, and the three answers. Returns false, having said why, when the
// run cannot start.
bool hold_dialogue(RunState& state) {
  Console& console = state.console;
  console.prompt(kBanner);
  state.console_input.read_word(state.input_name);
  as_c_string(state.input_name);
  state.input_name = name_from_standard_input(state.input_name);

  const int open_error = state.input_file.open(state.input_name);
  if (open_error != 0) {
    console.echo_line(" Failed to open file: ", state.input_name);
    console.flush();
    report_file_error(state.input_name, open_error);
    return false;
  }
  console.echo_line(" File: ", state.input_name, " opened. \n");

  console.prompt("\n\n  Enter the output filename prefix.\n");
  std::vector<MissingAnswer> missing;
  if (!state.console_input.read_word(state.output_prefix))
    missing.push_back({Answer::kPrefix, 0});
  as_c_string(state.output_prefix);
  state.output_prefix = name_from_standard_input(state.output_prefix);
  if (!open_summary_files(state)) return false;

  // A type answer that is not a number leaves 0, which selects strain.
  std::int32_t record_type = 0;
  ask(state, missing, Answer::kType, "\n Enter type \n 1=accel  2=strain \n",
      record_type);
  if (record_type == 1) {
    ask(state, missing, Answer::kConversion,
        "\n\n  convert m/sec^2 to G?\n  1=yes  2=no\n",
        state.conversion_answer);
    if (state.conversion_answer == 1) state.options.scale_factor = kAccelToG;
  } else {
    ask(state, missing, Answer::kConversion,
        "\n\n  convert strain to microstrain?\n  1=yes  2=no\n",
        state.conversion_answer);
    if (state.conversion_answer == 1)
      state.options.scale_factor = kStrainToMicrostrain;
  }
  ask(state, missing, Answer::kMeanRemoval,
      "\n\n  Mean removal?\n  1=yes  2=no\n", state.options.mean_removal);
  report_answer_warning(missing_answers_warning(missing));
  return true;
}

// The scan of the whole input, with interruptions caught: an interrupted
// scan ends the process here.
void scan_input(RunState& state) {
  catch_interruptions();
  state.scan_begun = true;
  scan_records(state);
  settle_channel_files(state);
  if (interruption_signal() != 0)
    end_interrupted_run(state, state.record_in_hand);
  if (state.input_file.error() != 0) {
    report_incomplete(state, state.input_name, state.input_file.error());
  }
}

// The closing summary on the console, then the summary files written out.
void close_run(RunState& state) {
  Console& console = state.console;
  console.print_number_line("\n\n\n i=", 0);
  console.print_number_line("\n last=", state.last_count);
  const char* prefix = state.output_prefix.c_str();
  console.write("\n\n  The output files are: ");
  console.write(prefix);
  console.write("_x_m.n, ");
  console.write(prefix);
  console.write("_y_m.n, ");
  console.write(prefix);
  console.write("_z_m.n \n");
  console.write(
      "\n  where m is the block  number. "
      "\n        n is the record number. \n");
  console.write("\n\n Press any key to exit.\n");
  console.flush();

  // The summary files are complete before the wait, not only at exit. The
  // log goes last: closing it gives back the run's lock, once all of the
  // run's output is written, so that a finished run waiting for its key
  // never keeps the next one out.
  finish_summary_files(state);
  stop_catching_interruptions();
  // A signal after the scan: every record read was written.
  if (interruption_signal() != 0) end_interrupted_run(state, false);
  report_transcript_failure(state);
}

// Runs the whole conversion and returns the process's exit status.
int run_session(RunState& state) {
  if (!hold_dialogue(state)) {
    if (waits_for_key_at_end(RunMode::kFailedDialogue, false,
                             console_process_count())) {
      state.console.write("\n\n Press any key to exit.\n");
      state.console.flush();
      wait_for_key();
    }
    return kExitCouldNotStart;
  }
  scan_input(state);
  close_run(state);
  wait_for_key();
  return state.output_incomplete ? kExitOutputMissing : kExitNormal;
}

}  // namespace

void use_mode(RunState& state, const ConversionMode& mode) {
  state.mode = mode;
  if (mode.threads > 0) state.parallel_work.workers_wanted = mode.threads - 1;
}

void run_conversion(RunState& state) {
  open_closed_standard_descriptors();
  keep_running_on_broken_pipe();
  keep_running_past_file_size_limit();
  int status = kExitNormal;
  try {
    status = run_session(state);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the sample store (which reports its own
    // failure per record).
    report_out_of_memory();
    status = state.scan_begun ? kExitOutputMissing : kExitCouldNotStart;
    salvage_after_out_of_memory(state);
  }
  state.console.flush();
  std::exit(status);
}

void report_out_of_memory() {
  std::fputs("Varnex_data: out of memory\n", stderr);
  std::fflush(stderr);
}

}  // namespace varnex
