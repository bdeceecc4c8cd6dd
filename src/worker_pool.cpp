/*
 * Binds a fixed array of tasks, one per extra participant, to one task group of the executor.
 * start sizes the pool and its scratch memory once. launch resubmits the same Task objects with a
 * new function. wait, idle and the destructor all act on that one group.
 */
#include "worker_pool.hpp"

#include <algorithm>
#include <new>

namespace varnex {

WorkerPool::~WorkerPool() {
  if (executor_ != nullptr) executor_->cancel(group_);
}

int WorkerPool::start(Executor& executor, int count,
                      std::size_t scratch_bytes) {
  if (started_) return workers_;
  started_ = true;
  count = std::min(count, kMaxWorkers);
  if (count <= 0 || executor.workers() == 0) return 0;
  // Scratch covers count + 1 participants, the caller included: 3 workers at 1024 bytes each take
  // 4096 bytes.
  const std::size_t total = static_cast<std::size_t>(count + 1) * scratch_bytes;
  scratch_.reset(new (std::nothrow) char[total]);
  if (!scratch_) return 0;
  scratch_bytes_ = scratch_bytes;
  executor_ = &executor;
  workers_ = count;
  for (int k = 0; k < count; ++k) {
    tasks_[k].participant = k + 1;
    tasks_[k].group = &group_;
  }
  return workers_;
}

void WorkerPool::launch(void (*task)(void*, int), void* arg) {
  if (executor_ == nullptr) return;
  // The previous launch must end before the same Task objects are overwritten and submitted again.
  executor_->wait(group_);
  for (int k = 0; k < workers_; ++k) {
    tasks_[k].run = task;
    tasks_[k].arg = arg;
    executor_->submit(tasks_[k]);
  }
}

void WorkerPool::wait() {
  if (executor_ != nullptr) executor_->wait(group_);
}

bool WorkerPool::idle() {
  return executor_ == nullptr || executor_->idle(group_);
}

}  // namespace varnex
