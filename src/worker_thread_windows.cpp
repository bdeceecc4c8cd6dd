#include <process.h>
#include <windows.h>

#include <bit>

#include "worker_thread.hpp"

namespace varnex {

namespace {

unsigned __stdcall thread_entry(void* self) {
  WorkerThread::enter(self);
  return 0;
}

}  // namespace

int usable_processors() noexcept {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) &&
      process_mask != 0) {
    return std::popcount(static_cast<unsigned long long>(process_mask));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0
             ? static_cast<int>(info.dwNumberOfProcessors)
             : 1;
}

void WorkerThread::enter(void* self) noexcept {
  const WorkerThread& thread = *static_cast<const WorkerThread*>(self);
  thread.run_(thread.arg_);
}

bool WorkerThread::start(void (*run)(void*), void* arg, std::size_t stack_bytes,
                         bool /*interruptible*/) {
  if (running_) return false;
  run_ = run;
  arg_ = arg;
  // The stack size is a reservation, not a commitment. Console control
  // events (Ctrl-C) arrive on a thread of their own, so a worker needs no
  // signal mask.
  const std::uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry,
                     this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  handle_ = thread;
  running_ = true;
  return true;
}

// A console control event runs its handler on a thread of its own, and a
// read from a pipe is not given up here.
void WorkerThread::pass_interruption() noexcept {}

void WorkerThread::join() noexcept {
  if (!running_) return;
  const HANDLE thread =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle_));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  running_ = false;
}

}  // namespace varnex
