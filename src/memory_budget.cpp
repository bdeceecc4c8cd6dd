#include "memory_budget.hpp"

#include <algorithm>
#include <chrono>

#include "process.hpp"

namespace varnex {

MemoryBudget::MemoryBudget(std::uint64_t bytes, std::size_t holders)
    : bytes_(bytes), running_(holders, 0) {}

// A holder's state in running_.
constexpr std::uint8_t kIdle = 0;
constexpr std::uint8_t kStarted = 1;  // running, nothing taken yet
constexpr std::uint8_t kHolding = 2;  // running, its memory taken

void MemoryBudget::begin(std::size_t holder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_[holder] = kStarted;
}

void MemoryBudget::end(std::size_t holder) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_[holder] = kIdle;
  }
  changed_.notify_all();
}

bool MemoryBudget::earlier_running(std::size_t holder) const {
  for (std::size_t k = 0; k < holder; ++k) {
    if (running_[k] != kIdle) return true;
  }
  return false;
}

bool MemoryBudget::earlier_starting(std::size_t holder) const {
  for (std::size_t k = 0; k < holder; ++k) {
    if (running_[k] == kStarted) return true;
  }
  return false;
}

bool MemoryBudget::may_take(std::size_t holder, std::uint64_t bytes,
                            bool after_earlier) const {
  if (!earlier_running(holder)) return true;  // the earliest never waits
  if (after_earlier && earlier_starting(holder)) return false;
  return taken_ + bytes <= bytes_;
}

void MemoryBudget::take(std::size_t holder, std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An export started earlier takes its memory first, so that a later one
  // does not leave it short, but is waited for only briefly: one that waits
  // for its input (a pipe) holds no one up for long.
  const auto earlier_until =
      std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Looked at again now and then: an interruption wakes no one here.
  while (!may_take(holder, bytes,
                   std::chrono::steady_clock::now() < earlier_until) &&
         interruption_signal() == 0)
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  taken_ += bytes;
  running_[holder] = kHolding;
  changed_.notify_all();
}

bool MemoryBudget::wait_to_be_earliest(std::size_t holder) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!earlier_running(holder)) return false;
  while (earlier_running(holder) && interruption_signal() == 0)
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  return true;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ -= std::min(bytes, taken_);
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::taken() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

std::uint64_t default_memory_budget() {
  std::uint64_t budget = physical_memory_bytes() / 2;
  const std::uint64_t limit = address_space_limit_bytes();
  if (limit != 0) budget = std::min(budget, limit / 4 * 3);
  return budget;
}

}  // namespace varnex
