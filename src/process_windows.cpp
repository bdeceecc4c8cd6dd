// Process settings on Windows: the console's control events, and the
// sample store's memory.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cwchar>

#include "process.hpp"
#include "unicode_text.hpp"

namespace varnex {

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    // Not to be had as the runtime split them: the narrow ones, then.
    if (wide != nullptr) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    arguments.push_back(utf8_from_utf16(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  return arguments;
}

bool slash_asks_for_help() noexcept { return true; }

bool program_expands_wildcards() noexcept { return true; }

namespace {

// The console event that interrupted the run, plus one, or 0.
// A lock-free atomic: the handler runs on a thread of its own, and the
// scans of every thread read the flag.
std::atomic<int> interrupting_event{0};

// Runs on a thread of its own. For Ctrl-C and Ctrl-Break the run sees the
// flag and ends itself. Closing the window ends the process as soon as this
// handler returns, so it does not return: the main thread finishes the
// summary files and ends the process (the system allows it a few seconds).
BOOL WINAPI note_interruption(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupting_event.store(static_cast<int>(event + 1),
                               std::memory_order_relaxed);
      if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Windows has no SIGPIPE: a write to a closed pipe already fails.
void keep_running_on_broken_pipe() {}

void catch_interruptions() { ::SetConsoleCtrlHandler(note_interruption, TRUE); }

void stop_catching_interruptions() {
  ::SetConsoleCtrlHandler(note_interruption, FALSE);
}

int interruption_signal() noexcept {
  return interrupting_event.load(std::memory_order_relaxed);
}

void end_by_interruption(int /*signal*/) {
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// Windows has no file-size limit signal: such a write already fails.
void keep_running_past_file_size_limit() {}

// The C runtime keeps descriptors 0, 1 and 2 for the standard handles even
// when the process was started without them, so no file can take them.
void open_closed_standard_descriptors() {}

double* reserve_zeroed_doubles(std::size_t count, std::size_t /*huge_below*/) {
  if (count == 0 || count > SIZE_MAX / sizeof(double)) return nullptr;
  // Committed memory is zero-filled and gets physical pages only as it is
  // first touched.
  return static_cast<double*>(::VirtualAlloc(nullptr, count * sizeof(double),
                                             MEM_RESERVE | MEM_COMMIT,
                                             PAGE_READWRITE));
}

double* reserve_huge_doubles(std::size_t count) {
  return reserve_zeroed_doubles(count, 0);
}

void release_doubles(double* data, std::size_t /*count*/) {
  if (data != nullptr) ::VirtualFree(data, 0, MEM_RELEASE);
}

// The Windows heap has no per-thread arenas to limit.
std::uint64_t physical_memory_bytes() noexcept {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::uint64_t{1} << 40;
  return status.ullTotalPhys;
}

// Windows sets no address-space limit on a process of its own accord.
std::uint64_t address_space_limit_bytes() noexcept { return 0; }

void prepare_allocator_for_threads() {}

}  // namespace varnex
