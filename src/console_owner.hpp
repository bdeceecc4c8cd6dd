// Whether the command line waits for a key before it ends. On Windows,
// dropping exports onto the program's icon opens a console window for the
// program alone, which closes, with the result lines, the moment the
// program ends; started from a console or a script, the program shares its
// console and must not wait.
#pragma once

#include <cstdint>

namespace varnex {

enum class RunMode {
  kDialogue,        // the dialogue, which has its own key wait at its end
  kFailedDialogue,  // a dialogue that ended before it (an input or summary
                    // file that could not be opened)
  kCommandLine,
};

// How many processes are attached to this program's console: 1 when the
// console was created for this program alone. Always 0 where consoles are
// not shared this way (POSIX).
std::uint32_t console_process_count();

// The decision, with the console query's answer passed in: wait when the
// console is the program's own, in the command-line mode unless --no-wait,
// and after a dialogue that failed (a window opened by a double click would
// otherwise close before its message could be read). A dialogue that runs
// to its end has its own key wait.
constexpr bool waits_for_key_at_end(RunMode mode, bool no_wait,
                                    std::uint32_t console_processes) {
  if (console_processes != 1) return false;
  return mode == RunMode::kFailedDialogue ||
         (mode == RunMode::kCommandLine && !no_wait);
}

}  // namespace varnex
