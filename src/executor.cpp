/*
 * Runs tasks from one intrusive FIFO queue on several kinds of thread: workers started lazily on
 * the first workers(), helpers() or serving() call, lent threads, and a group's own waiting
 * thread. Every queue and task-state change happens under mutex_. queued_ wakes servers when a
 * task is queued or the executor stops, and done_ wakes waiters when any task finishes. A task
 * goes from kIdle to kQueued in submit, to kRunning when taken, and back to kIdle in finished,
 * which requeues it instead when it was submitted during its run. A group's outstanding count
 * rises once on the first submit and falls only at that final kIdle.
 */
#include "executor.hpp"

#include <algorithm>
#include <new>

namespace varnex {

// Executor(12) gives 7 workers and 7 helpers. Executor(3, 1) gives 3 and 3, since helpers never
// fall below the workers.
Executor::Executor(int workers, int helpers)
    : wanted_(std::clamp(workers, 0, kMaxWorkers)),
      helpers_(helpers < 0 ? wanted_ : std::max(helpers, wanted_)) {}

Executor::~Executor() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a worker between its predicate check and its wait cannot miss the
    // notification. serve then returns even with tasks still queued.
    stopping_ = true;
  }
  queued_.notify_all();
  for (int k = 0; k < workers_; ++k) threads_[k].join();
}

int Executor::workers() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) {
    started_ = true;
    for (int k = 0; k < wanted_; ++k) {
      // The first failed start ends the loop, so threads_[0, workers_) are exactly the running
      // threads the destructor joins.
      if (!threads_[k].start(worker_main, this)) break;
      ++workers_;
    }
  }
  return workers_;
}

int Executor::helpers() {
  const int own = workers();
  // Own workers that could not be started are not made up for by lent
  // threads.
  return helpers_ - (wanted_ - own);
}

void Executor::worker_main(void* self) {
  static_cast<Executor*>(self)->serve(false);
}

int Executor::serving() {
  // Called before taking the lock, because workers() takes it itself.
  const int own = workers();
  const std::lock_guard<std::mutex> lock(mutex_);
  return own + lent_serving_;
}

void Executor::lend() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A lend after release_lent returns at once without counting itself.
    if (lent_released_) return;
    ++lent_serving_;
  }
  serve(true);
  const std::lock_guard<std::mutex> lock(mutex_);
  --lent_serving_;
}

void Executor::release_lent() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    lent_released_ = true;
  }
  queued_.notify_all();
}

void Executor::serve(bool lent) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] {
      return head_ != nullptr || stopping_ || (lent && lent_released_);
    });
    if (stopping_ || (lent && lent_released_)) return;
    Task& task = *head_;
    head_ = task.next;
    if (head_ == nullptr) tail_ = nullptr;
    task.next = nullptr;
    task.state = Task::State::kRunning;
    // The lock is dropped while the task runs, so the task may submit itself; submit then sees
    // kRunning and sets again.
    lock.unlock();
    task.run(task.arg, task.participant);
    lock.lock();
    finished(task);
  }
}

void Executor::submit(Task& task) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (task.state == Task::State::kQueued) return;
    if (task.state == Task::State::kRunning) {
      task.again = true;
      return;
    }
    ++task.group->outstanding;
    enqueue(task);
  }
  queued_.notify_one();
}

void Executor::enqueue(Task& task) {
  task.state = Task::State::kQueued;
  task.next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = &task;
  } else {
    head_ = &task;
  }
  tail_ = &task;
}

Task* Executor::take_queued(const TaskGroup& group) {
  Task* taken = nullptr;
  Task** taken_end = &taken;
  Task* previous = nullptr;
  for (Task* task = head_; task != nullptr;) {
    Task* const next = task->next;
    if (task->group == &group) {
      if (previous != nullptr) {
        previous->next = next;
      } else {
        head_ = next;
      }
      // When the last queued task is taken, tail_ moves back to the last task kept, or to null.
      if (tail_ == task) tail_ = previous;
      task->next = nullptr;
      // Marked running so that a submit meanwhile sets again rather than queueing the task a
      // second time.
      task->state = Task::State::kRunning;
      *taken_end = task;
      taken_end = &task->next;
    } else {
      previous = task;
    }
    task = next;
  }
  return taken;
}

void Executor::finished(Task& task) {
  if (task.again) {
    task.again = false;
    enqueue(task);
    queued_.notify_one();
  } else {
    task.state = Task::State::kIdle;
    --task.group->outstanding;
  }
  // notify_all, because waiters of every group share done_ and each rechecks its own count.
  done_.notify_all();
}

void Executor::wait(TaskGroup& group) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (Task* mine = take_queued(group)) {
      while (mine != nullptr) {
        Task& task = *mine;
        mine = task.next;
        task.next = nullptr;
        lock.unlock();
        task.run(task.arg, task.participant);
        lock.lock();
        finished(task);
      }
      // Scans again, since a task run here may have been requeued by a submit during its run.
      continue;
    }
    if (group.outstanding == 0) return;
    done_.wait(lock);
  }
}

void Executor::cancel(TaskGroup& group) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (Task* task = take_queued(group); task != nullptr;) {
      Task* const next = task->next;
      task->next = nullptr;
      task->again = false;
      task->state = Task::State::kIdle;
      --group.outstanding;
      task = next;
    }
    if (group.outstanding == 0) return;
    done_.wait(lock);
  }
}

bool Executor::idle(const TaskGroup& group) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return group.outstanding == 0;
}

Executor* RunExecutor::get() noexcept {
  if (shared_ == nullptr) {
    // One worker per processor after the calling thread. The nothrow new gives null on failure,
    // leaving shared_ null so that the next call tries again.
    own_.reset(new (std::nothrow) Executor(usable_processors() - 1));
    shared_ = own_.get();
  }
  return shared_;
}

}  // namespace varnex
