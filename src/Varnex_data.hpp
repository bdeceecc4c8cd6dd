// Run control: the banner, the five-answer dialogue, the input and summary
// files, the scan, the closing summary, the key wait and the exit.
#pragma once

#include <string_view>

#include "conversion_mode.hpp"
#include "output_file.hpp"

namespace varnex {

struct RunState;

// Exit statuses of the process.
inline constexpr int kExitNormal = 1;         // a normal run ends with 1
inline constexpr int kExitCouldNotStart = 2;  // input or summary file failed
inline constexpr int kExitOutputMissing = 3;  // finished, some output lost

// The conversion factors the dialogue offers: m/sec^2 to G (1 / 9.81 to
// three places), and strain to microstrain.
inline constexpr double kAccelToG = 0.102;
inline constexpr double kStrainToMicrostrain = 1000000.0;

// The run's first output: the three summary files on state.output_prefix.
// Returns false, having named the file and the reason on standard error,
// when one cannot be created. Also the scan fuzz target's way to open them.
bool open_summary_files(RunState& state);

// Closes the summary files that are open, the log last: closing it gives
// back the run's lock once all of the run's output is written. With
// pictures on, a run that started first writes its summary page. A failure
// is reported with report_incomplete.
void finish_summary_files(RunState& state);

// After memory ran out outside the sample store: the record in the writer
// keeps no channel files, and the finished records' summary lines are
// still written out.
void salvage_after_out_of_memory(RunState& state);

// One line on standard error: the run on state.input_name was interrupted,
// naming the record (event and block) that was not written, if one was in
// hand.
void report_interrupted(const RunState& state, bool record_lost);

// Sets the run's mode, and from its thread count how many workers the
// writer may start (one thread: none, so no channel pipeline and no rows
// taken ahead).
void use_mode(RunState& state, const ConversionMode& mode);

// The program's entry: runs the dialogue, the scan and the closing summary and
// ends the process with its status, after every output stream has been written
// out. Memory running out is reported in one line, with status 2 before the
// scan began and 3 after it. An interruption ends the process by its signal.
// Never returns.
[[noreturn]] void run_conversion(RunState& state);

// Writes "Varnex_data: out of memory" to standard error.
void report_out_of_memory();

}  // namespace varnex
