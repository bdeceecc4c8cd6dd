// Worker threads with small stacks, for work that allocates nothing: a
// thread's stack and a malloc arena of its own would each take address space
// that a run under an address-space limit cannot spare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnex {

// The stack each worker thread gets. The work given to workers keeps its
// locals small (a line or a number's text at most).
inline constexpr std::size_t kWorkerStackBytes = std::size_t{256} * 1024;
// The stack of a thread that converts a whole export (a batch's threads):
// the deepest call chain is a picture's or a Windows name's, well within
// this, and a batch under an address-space limit keeps the rest of it for
// the exports' samples.
inline constexpr std::size_t kExportStackBytes = std::size_t{1} << 20;

// The processors this process may run on (its affinity mask where the system
// has one), at least 1.
int usable_processors() noexcept;

// One thread running `run(arg)`. A worker blocks every signal, so that
// interruptions keep reaching the main thread as they did before there were
// workers; an interruptible one (a batch's export thread, which may wait in
// a read from a pipe) keeps the signals its creator takes.
class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread with a stack of `stack_bytes`. Returns false when
  // the system would not start it (no memory for its stack, too many
  // threads).
  bool start(void (*run)(void*), void* arg,
             std::size_t stack_bytes = kWorkerStackBytes,
             bool interruptible = false);
  // Hands the run's interrupting signal, once one came, to an interruptible
  // thread as well, so that a read it is waiting in (a pipe) is given up as
  // in the thread that took the signal. Does nothing where such reads are
  // not given up (Windows).
  void pass_interruption() noexcept;
  // Waits for the thread to return; does nothing when none was started.
  void join() noexcept;
  bool running() const noexcept { return running_; }

  // Runs run_(arg_) of the WorkerThread `self` points to.
  static void enter(void* self) noexcept;

 private:
  // The system's handle of the thread (a pthread_t or a HANDLE).
  std::uint64_t handle_ = 0;
  // What the thread runs; the system's entry function calls it.
  void (*run_)(void*) = nullptr;
  void* arg_ = nullptr;
  bool running_ = false;
};

}  // namespace varnex
