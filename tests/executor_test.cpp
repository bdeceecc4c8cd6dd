// The process's executor: every submission of a task runs, once; a task
// runs on the waiting thread when no worker took it; a task submitted while
// it runs runs again after; cancelled tasks never run; and several threads
// sharing the workers each get their own group's work done.
#include "executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varnex_test {
namespace {

using varnex::Executor;
using varnex::Task;
using varnex::TaskGroup;

struct Counted {
  std::atomic<int> runs{0};
  std::atomic<int> last_participant{-1};
  std::atomic<std::thread::id> ran_on{};
};

void count_run(void* arg, int participant) {
  auto& c = *static_cast<Counted*>(arg);
  c.last_participant = participant;
  c.ran_on = std::this_thread::get_id();
  ++c.runs;
}

Task task_for(Counted& counted, TaskGroup& group, int participant) {
  Task task;
  task.run = count_run;
  task.arg = &counted;
  task.participant = participant;
  task.group = &group;
  return task;
}

TEST(Executor, WithoutWorkersTheWaitingThreadRunsItsTasks) {
  Executor executor(0);
  EXPECT_EQ(executor.workers(), 0);
  TaskGroup group;
  Counted a, b;
  Task ta = task_for(a, group, 1);
  Task tb = task_for(b, group, 2);
  executor.submit(ta);
  executor.submit(tb);
  executor.submit(ta);  // still queued: runs once
  EXPECT_FALSE(executor.idle(group));
  executor.wait(group);
  EXPECT_TRUE(executor.idle(group));
  EXPECT_EQ(a.runs, 1);
  EXPECT_EQ(b.runs, 1);
  EXPECT_EQ(a.last_participant, 1);
  EXPECT_EQ(b.last_participant, 2);
  EXPECT_EQ(a.ran_on.load(), std::this_thread::get_id());
}

TEST(Executor, CancelledTasksNeverRun) {
  Executor executor(0);
  TaskGroup group;
  Counted a;
  Task ta = task_for(a, group, 1);
  executor.submit(ta);
  executor.cancel(group);
  EXPECT_TRUE(executor.idle(group));
  executor.wait(group);
  EXPECT_EQ(a.runs, 0);
  // A cancelled task can be submitted again.
  executor.submit(ta);
  executor.wait(group);
  EXPECT_EQ(a.runs, 1);
}

// A task submitted while a worker runs it runs once more: a wake-up given
// while the task is on its way out is never lost.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::atomic<int> runs{0};
};

void wait_at_gate(void* arg, int) {
  auto& g = *static_cast<Gate*>(arg);
  const int run = ++g.runs;
  if (run == 1) {
    g.entered = true;
    while (!g.open) std::this_thread::yield();
  }
}

TEST(Executor, ATaskSubmittedWhileItRunsRunsAgain) {
  Executor executor(1);
  ASSERT_EQ(executor.workers(), 1);
  TaskGroup group;
  Gate gate;
  Task task;
  task.run = wait_at_gate;
  task.arg = &gate;
  task.group = &group;
  executor.submit(task);
  while (!gate.entered) std::this_thread::yield();
  executor.submit(task);
  executor.submit(task);  // coalesces with the one before
  gate.open = true;
  executor.wait(group);
  EXPECT_EQ(gate.runs, 2);
}

// Threads sharing one executor, each with its own group and tasks,
// submitting and waiting over and over, as a batch's exports do: every
// submission made while the task was idle runs exactly once, whoever runs
// it.
TEST(Executor, ThreadsSharingTheWorkersEachGetTheirWorkDone) {
  Executor executor(2);
  executor.workers();
  constexpr int kThreads = 3;
  constexpr int kRounds = 2000;
  constexpr int kTasks = 4;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&executor, &wrong] {
      TaskGroup group;
      Counted counted[kTasks];
      Task tasks[kTasks];
      for (int k = 0; k < kTasks; ++k)
        tasks[k] = task_for(counted[k], group, k + 1);
      for (int round = 1; round <= kRounds; ++round) {
        for (Task& task : tasks) executor.submit(task);
        executor.wait(group);
        for (const Counted& c : counted) wrong += c.runs != round;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace varnex_test
