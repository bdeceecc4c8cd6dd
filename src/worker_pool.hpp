// A run's share of the process's executor for work cut into participants:
// one task per participant after the calling thread (participant 0), each
// with scratch memory of its own, taken on the calling thread so that the
// tasks themselves never allocate. A participant's task runs on a worker of
// the executor when one is free, or on the calling thread when it waits for
// the tasks: every participant's share is done either way.
#pragma once

#include <cstddef>
#include <memory>

#include "executor.hpp"

namespace varnex {

class WorkerPool {
 public:
  static constexpr int kMaxWorkers = Executor::kMaxWorkers;

  WorkerPool() = default;
  // Takes back the tasks not yet begun and waits for those running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Gives the pool up to `count` participants besides the calling thread
  // (at most kMaxWorkers, none when the executor has no workers), each of
  // the count + 1 with `scratch_bytes` of scratch memory. Only the first
  // call does anything; later ones return what it gave. Returns the number
  // of participants besides the calling thread: 0 when none was asked
  // for, the executor runs no workers, or the memory could not be had.
  int start(Executor& executor, int count, std::size_t scratch_bytes);
  bool started() const noexcept { return started_; }
  int workers() const noexcept { return workers_; }
  std::size_t scratch_bytes() const noexcept { return scratch_bytes_; }
  // The scratch memory of participant 0 to workers().
  char* scratch(int participant) const noexcept {
    return scratch_.get() +
           static_cast<std::size_t>(participant) * scratch_bytes_;
  }

  // Has task(arg, participant) run for every participant 1 to workers(),
  // after the tasks launched before have ended; wait() then runs those not
  // yet begun on the calling thread and blocks until all have returned.
  void launch(void (*task)(void*, int), void* arg);
  void wait();
  // True when no task is queued or running.
  bool idle();

 private:
  bool started_ = false;
  int workers_ = 0;
  std::size_t scratch_bytes_ = 0;
  std::unique_ptr<char[]> scratch_;
  Executor* executor_ = nullptr;
  TaskGroup group_;
  Task tasks_[kMaxWorkers];
};

}  // namespace varnex
