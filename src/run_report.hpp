// What a conversion reports about its outputs, from whichever stage meets
// it: a file that could not be written (or was removed for it), and a
// record's summary lines handed over; and the files no output may be.
#pragma once

#include <cstdint>
#include <string_view>

#include "output_file.hpp"

namespace varnex {

struct RunState;

// Names the file and the reason on standard error (for kSameFileAsInput,
// the input too) and marks the run incomplete, so that it ends with
// kExitOutputMissing: for an output file that could not be written, an
// input that could not be read to its end, and a transcript that was lost.
void report_incomplete(RunState& state, std::string_view name, int error);

// The files the run's outputs must never be: its input and, in a batch,
// every export of the batch.
InputIdentities input_identities(const RunState& state);

// report_incomplete for a channel file or picture that could not be written
// whole and was therefore removed; counted in state.files_not_written.
void report_removed(RunState& state, std::string_view name, int error);

// A record's lines have reached the RMS and peak files' buffers: hands the
// summary files to the system when the record held `n` >= 65,536 samples
// or 100 ms have passed since they were last handed over, so that a run
// that is killed leaves the lines of the records it finished (and not, as
// every line comes after its record's channel files, a line whose files
// are not complete). Small records alone cost no system call each.
void summary_lines_written(RunState& state, std::int32_t n);

}  // namespace varnex
