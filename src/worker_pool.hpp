// A few worker threads started once per run and given one task at a time,
// with scratch memory for every participant taken on the calling thread, so
// that the workers themselves never allocate.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "worker_thread.hpp"

namespace varnex {

class WorkerPool {
 public:
  static constexpr int kMaxWorkers = 7;

  WorkerPool() = default;
  // Stops and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `count` workers (at most kMaxWorkers) and gives each of the
  // count + 1 participants (the calling thread is participant 0)
  // `scratch_bytes` of scratch memory. Only the first call does anything;
  // later ones return what it gave. Returns the number of workers running:
  // 0 when none was asked for or the memory or a thread could not be had.
  int start(int count, std::size_t scratch_bytes);
  bool started() const noexcept { return started_; }
  int workers() const noexcept { return workers_; }
  std::size_t scratch_bytes() const noexcept { return scratch_bytes_; }
  // The scratch memory of participant 0 to workers().
  char* scratch(int participant) const noexcept {
    return scratch_.get() +
           static_cast<std::size_t>(participant) * scratch_bytes_;
  }

  // Has every worker run task(arg, its participant number) and returns at
  // once, after the task launched before has ended everywhere; wait() then
  // blocks until all of them have returned from it.
  void launch(void (*task)(void*, int), void* arg);
  void wait();
  // True when no task is running.
  bool idle();

 private:
  struct Seat {
    WorkerPool* pool = nullptr;
    int participant = 0;
  };
  static void worker_main(void* seat);
  void serve(int participant);

  bool started_ = false;
  int workers_ = 0;
  std::size_t scratch_bytes_ = 0;
  std::unique_ptr<char[]> scratch_;
  Seat seats_[kMaxWorkers];
  WorkerThread threads_[kMaxWorkers];

  std::mutex mutex_;
  std::condition_variable work_given_;
  std::condition_variable work_done_;
  // Counts the tasks launched; a worker runs each new one once.
  std::uint64_t generation_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  void (*task_)(void*, int) = nullptr;
  void* arg_ = nullptr;
};

}  // namespace varnex
