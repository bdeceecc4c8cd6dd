// The record writer: a complete record's three channel files, its
// statistics, and its lines in the RMS and peak files.
#pragma once

#include <cstdint>
#include <string>

namespace varnex {

struct RunState;

// "<prefix>_x_<block>.<event>": block first, event second, minus signs kept.
std::string channel_file_name(const std::string& prefix, char channel,
                              std::int32_t block_number,
                              std::int32_t event_number);

// Writes the record of state.last_count samples held in the store. Returns
// false when the run was interrupted meanwhile: the record's channel files
// are then removed and it gets no summary lines.
bool write_record(RunState& state);

// A record's lines have reached the RMS and peak files' buffers: hands the
// summary files to the system when the record held `n` >= 65,536 samples
// or 100 ms have passed since they were last handed over, so that a run
// that is killed leaves the lines of the records it finished (and not, as
// every line comes after its record's channel files, a line whose files
// are not complete). Small records alone cost no system call each.
void summary_lines_written(RunState& state, std::int32_t n);

}  // namespace varnex
