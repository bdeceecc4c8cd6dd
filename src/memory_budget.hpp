// One budget for the sample memory of a batch's exports: an export whose
// store would grow past it waits until the exports started before it are
// done, instead of failing for memory that it would have had alone. The
// earliest export still running never waits, so the batch always moves
// on; only a record that does not fit the whole budget by itself fails.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varnex {

class MemoryBudget {
 public:
  // A budget of `bytes` for holders 0 to holders - 1, numbered in the
  // order they start (a batch's exports as listed).
  MemoryBudget(std::uint64_t bytes, std::size_t holders);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The holder starts or ends; an ending one lets waiting ones look again.
  void begin(std::size_t holder);
  void end(std::size_t holder);

  // Counts `bytes` more for `holder`. Unless it is the earliest holder
  // running, it first waits (for a second at most) until every earlier
  // running holder has taken its first bytes, and then while its bytes do
  // not fit beside what is counted; an interruption ends the wait (the
  // run's end comes soon).
  void take(std::size_t holder, std::uint64_t bytes);
  void give_back(std::uint64_t bytes);
  // Memory that fits the budget may still not be had (an address-space
  // limit that the earlier exports' buffers and threads nearly fill): the
  // holder then waits until it is the earliest running. Returns false at
  // once when it is the earliest already (nothing to wait for: the memory
  // is not to be had), true once it has waited; an interruption ends the
  // wait.
  bool wait_to_be_earliest(std::size_t holder);

  std::uint64_t bytes() const noexcept { return bytes_; }
  std::uint64_t taken();

 private:
  // Whether `holder` may take `bytes` now; with `after_earlier`, only once
  // every earlier running holder has taken its first.
  bool may_take(std::size_t holder, std::uint64_t bytes,
                bool after_earlier) const;
  // Whether a holder before `holder` is running; whether one has started
  // and taken nothing yet.
  bool earlier_running(std::size_t holder) const;
  bool earlier_starting(std::size_t holder) const;

  const std::uint64_t bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t taken_ = 0;
  // Per holder: idle, started, or holding memory (sized before any holder
  // starts, so that nothing here allocates while exports run).
  std::vector<std::uint8_t> running_;
};

// The budget a batch's samples get: half of the physical memory, and no
// more than three quarters of the address-space limit where one is set.
std::uint64_t default_memory_budget();

}  // namespace varnex
