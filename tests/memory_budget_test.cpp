// The batch's memory budget: an export takes what fits beside the others,
// waits for the exports started before it to take theirs first and, when
// its memory does not fit, for them to end; the earliest export running
// never waits.
#include "memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace varnex_test {
namespace {

using varnex::MemoryBudget;
using namespace std::chrono_literals;

// Runs take(holder, bytes) on a thread of its own; done tells when it
// returned.
struct Taker {
  std::atomic<bool> done{false};
  std::thread thread;
  Taker(MemoryBudget& budget, std::size_t holder, std::uint64_t bytes)
      : thread([this, &budget, holder, bytes] {
          budget.take(holder, bytes);
          done = true;
        }) {}
  ~Taker() { thread.join(); }
  // Still waiting after a while.
  bool still_waiting() {
    std::this_thread::sleep_for(150ms);
    return !done;
  }
  void wait_done() {
    while (!done) std::this_thread::sleep_for(1ms);
  }
};

TEST(MemoryBudget, WhatFitsIsTakenAtOnceAndGivenBack) {
  MemoryBudget budget(100, 3);
  for (std::size_t k = 0; k < 3; ++k) budget.begin(k);
  budget.take(0, 40);
  budget.take(1, 30);
  budget.take(2, 30);
  EXPECT_EQ(100u, budget.taken());
  budget.give_back(30);
  EXPECT_EQ(70u, budget.taken());
}

// Memory the budget allows but the system refuses: a later export waits for
// the earlier ones to end before it tries again; the earliest has nothing
// to wait for.
TEST(MemoryBudget, ALaterExportWaitsToBeTheEarliest) {
  MemoryBudget budget(100, 3);
  for (std::size_t k = 0; k < 3; ++k) budget.begin(k);
  EXPECT_FALSE(budget.wait_to_be_earliest(0));
  std::atomic<bool> waited{false};
  std::atomic<bool> done{false};
  std::thread later([&] {
    waited = budget.wait_to_be_earliest(2);
    done = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done);
  budget.end(0);
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done);  // export 1 still runs
  budget.end(1);
  later.join();
  EXPECT_TRUE(waited);
}

TEST(MemoryBudget, TheEarliestExportNeverWaits) {
  MemoryBudget budget(100, 2);
  budget.begin(0);
  budget.begin(1);
  budget.take(0, 10);
  budget.take(1, 80);
  budget.take(0, 50);  // past the budget, and no wait
  EXPECT_EQ(140u, budget.taken());
}

TEST(MemoryBudget, ALaterExportWaitsForAnEarlierOnesFirstTake) {
  MemoryBudget budget(100, 2);
  budget.begin(0);
  budget.begin(1);
  Taker later(budget, 1, 10);
  EXPECT_TRUE(later.still_waiting()) << "took before export 0 did";
  budget.take(0, 10);
  later.wait_done();
  EXPECT_EQ(20u, budget.taken());
}

TEST(MemoryBudget, WhatDoesNotFitWaitsUntilTheEarlierExportEnds) {
  MemoryBudget budget(100, 3);
  budget.begin(0);
  budget.begin(1);
  budget.take(0, 70);
  Taker later(budget, 1, 70);
  EXPECT_TRUE(later.still_waiting()) << "took memory that does not fit";
  // Export 0 gives its memory back and ends: export 1 is the earliest now.
  budget.give_back(70);
  budget.end(0);
  later.wait_done();
  EXPECT_EQ(70u, budget.taken());
}

// An earlier export that takes nothing (it waits for its input, a pipe)
// holds a later one up only briefly.
TEST(MemoryBudget, AnEarlierExportThatTakesNothingIsWaitedForBriefly) {
  MemoryBudget budget(100, 2);
  budget.begin(0);
  budget.begin(1);
  const auto start = std::chrono::steady_clock::now();
  budget.take(1, 10);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(10u, budget.taken());
}

}  // namespace
}  // namespace varnex_test
