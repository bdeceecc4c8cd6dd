// The process's worker threads: one fixed set of small-stack workers and one
// queue of tasks, shared by everything a process runs at once (each export of
// a batch, and each export's own parallel work), so that no more threads are
// busy than there are processors.
//
// A task is a node its submitter owns (no allocation per task), belongs to a
// group, and runs on whichever worker comes first, or on the submitter's own
// thread when it waits for the group before a worker took it: a group's work
// is done even when every worker is busy elsewhere, and the waiting thread
// helps instead of idling.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "worker_thread.hpp"

namespace varnex {

struct TaskGroup;

struct Task {
  enum class State : std::uint8_t { kIdle, kQueued, kRunning };

  // What the task does; `participant` tells the submitter's parts apart.
  void (*run)(void* arg, int participant) = nullptr;
  void* arg = nullptr;
  int participant = 0;
  TaskGroup* group = nullptr;

  // The executor's, under its lock.
  State state = State::kIdle;
  // Submitted again while it ran: it runs once more.
  bool again = false;
  Task* next = nullptr;
};

// The tasks of one submitter, queued or running, under the executor's lock.
struct TaskGroup {
  int outstanding = 0;
};

class Executor {
 public:
  static constexpr int kMaxWorkers = 7;

  // A process's executor with up to `workers` workers of its own (at most
  // kMaxWorkers), started when first asked for, and `helpers` threads in
  // all that may run a submitter's tasks besides the submitter: its own
  // workers and the threads lent to it (see lend); -1: as many as its own
  // workers.
  explicit Executor(int workers, int helpers = -1);
  // Stops and joins the workers; every group must be done.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The workers of its own running, started on the first call: 0 when
  // none were asked for or none could be started.
  int workers();
  // The threads besides a submitter that may take its tasks, its own
  // workers started (as workers() does): what parallel work is cut for.
  // Tasks no helper takes run on their submitter when it waits.
  int helpers();

  // The threads taking tasks now: its own workers (started as workers()
  // does) and the threads lent to it. A submitter that finds none does the
  // work itself rather than leave it queued until it waits.
  int serving();

  // Runs queued tasks on the calling thread, as a worker does, until
  // release_lent is called: a thread whose own work is done helps the
  // others with theirs.
  void lend();
  // Ends every lend, now and from now on.
  void release_lent();

  // Queues `task` (whose run, arg, participant and group are set). A task
  // already queued stays queued once; one running runs once more after.
  void submit(Task& task);
  // Runs the group's tasks still queued here, on the calling thread, then
  // waits until none of the group's tasks runs.
  void wait(TaskGroup& group);
  // Takes the group's tasks still queued off the queue without running
  // them, then waits until none of the group's tasks runs.
  void cancel(TaskGroup& group);
  // True when none of the group's tasks is queued or running.
  bool idle(const TaskGroup& group);

 private:
  static void worker_main(void* self);
  // Runs queued tasks until the executor stops or, for a lent thread, the
  // lend is released.
  void serve(bool lent);
  // Puts `task` at the end of the queue. Called with the lock held.
  void enqueue(Task& task);
  // Unlinks the group's queued tasks into a list of their own. Called with
  // the lock held.
  Task* take_queued(const TaskGroup& group);
  // Marks `task` done after it ran (or requeues it when it was submitted
  // again meanwhile). Called with the lock held.
  void finished(Task& task);

  int wanted_ = 0;
  int helpers_ = 0;
  bool started_ = false;
  bool lent_released_ = false;
  int lent_serving_ = 0;
  int workers_ = 0;
  WorkerThread threads_[kMaxWorkers];

  std::mutex mutex_;
  std::condition_variable queued_;  // workers wait for tasks here
  std::condition_variable done_;    // waiters wait for their group here
  Task* head_ = nullptr;
  Task* tail_ = nullptr;
  bool stopping_ = false;
};

// The executor a run uses: the process's, handed in by the entry (a batch
// shares one among its exports), or, where none was handed in (a test's
// run state), one of the run's own, made on first use with a worker per
// processor after the first.
class RunExecutor {
 public:
  void use(Executor& process_executor) noexcept { shared_ = &process_executor; }
  // The executor; nullptr when none was handed in and none could be made.
  Executor* get() noexcept;

 private:
  Executor* shared_ = nullptr;
  std::unique_ptr<Executor> own_;
};

}  // namespace varnex
