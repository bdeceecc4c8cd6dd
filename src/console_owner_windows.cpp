// The processes attached to the console: Explorer starts a console program
// dropped onto with a console of its own, so the program is alone in it;
// from cmd.exe or PowerShell the shell is attached too.
#include <windows.h>

#include "console_owner.hpp"

namespace varnex {

std::uint32_t console_process_count() {
  // Room for two is enough to tell "alone" from "shared"; the count
  // returned is the whole count even when the list does not fit. 0 means
  // no console (or a failed query): nothing to keep open.
  DWORD processes[2];
  return static_cast<std::uint32_t>(GetConsoleProcessList(processes, 2));
}

}  // namespace varnex
