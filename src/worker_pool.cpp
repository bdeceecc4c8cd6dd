#include "worker_pool.hpp"

#include <new>

namespace varnex {

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_given_.notify_all();
  for (int k = 0; k < workers_; ++k) threads_[k].join();
}

int WorkerPool::start(int count, std::size_t scratch_bytes) {
  if (started_) return workers_;
  started_ = true;
  if (count <= 0) return 0;
  if (count > kMaxWorkers) count = kMaxWorkers;
  const std::size_t total = static_cast<std::size_t>(count + 1) * scratch_bytes;
  scratch_.reset(new (std::nothrow) char[total]);
  if (!scratch_) return 0;
  scratch_bytes_ = scratch_bytes;
  for (int k = 0; k < count; ++k) {
    seats_[k] = Seat{this, k + 1};
    if (!threads_[k].start(worker_main, &seats_[k])) break;
    ++workers_;
  }
  if (workers_ == 0) scratch_.reset();
  return workers_;
}

void WorkerPool::launch(void (*task)(void*, int), void* arg) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [this] { return busy_ == 0; });
    task_ = task;
    arg_ = arg;
    busy_ = workers_;
    ++generation_;
  }
  work_given_.notify_all();
}

void WorkerPool::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return busy_ == 0; });
}

bool WorkerPool::idle() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return busy_ == 0;
}

void WorkerPool::worker_main(void* seat) {
  const Seat& s = *static_cast<const Seat*>(seat);
  s.pool->serve(s.participant);
}

void WorkerPool::serve(int participant) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_given_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    void (*const task)(void*, int) = task_;
    void* const arg = arg_;
    lock.unlock();
    task(arg, participant);
    lock.lock();
    if (--busy_ == 0) work_done_.notify_all();
  }
}

}  // namespace varnex
