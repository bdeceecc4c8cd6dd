// The command line's run: exports converted without the dialogue, side by
// side on the program's own threads, each reported in one line when it
// finishes. Started without arguments, the program runs the dialogue instead.
#pragma once

#include "conversion_mode.hpp"

namespace varnex {

// Exit statuses of the command line, which follow the usual conventions
// rather than the dialogue's.
inline constexpr int kBatchComplete = 0;    // every export converted whole
inline constexpr int kBatchUsageError = 2;  // usage error, or no export started
inline constexpr int kBatchIncomplete = 3;  // anything less than complete

// Runs the command line `argv` (argc > 1) and returns the exit status. An
// interruption stops every running export, each of which removes its
// record in hand, writes out its summary files and says so in one line;
// the process then ends by the signal, and this never returns. Every export
// runs in `mode`.
int run_command_line(int argc, const char* const* argv,
                     const ConversionMode& mode);

}  // namespace varnex
