// Rows taken ahead: while the scanner takes a long record's rows from the
// front of its data section, a worker reads the file on its own from a line
// start in the middle of the section and takes the rows from there on into
// store slots a little past those the scanner can reach by then (their times
// into memory of its own). When the scanner arrives at that line start, it
// moves the worker's rows down to follow its own and reads on behind them.
// Where that would not give what reading the section line by line gives
// (the scanner ran into the worker's slots, or the worker's rows would pass
// the announced count), the worker's rows are dropped and the scanner reads
// them itself, so the store ends up the same either way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "conversion_mode.hpp"

namespace varnex {

struct RunState;

// What the worker is given and what it leaves. The worker reads and writes
// only through this, and only the slots from `first` on, which the scanner
// does not reach before it has waited for the worker.
struct RowsAheadJob {
  int fd = -1;
  // The data section's rows from `meet` (a line start) on are taken into
  // the slots from `first` on, short of `stop_slot`; the scanner's, from
  // `count_at_start` on, stay below `first`.
  std::uint64_t meet = 0;
  std::int32_t count_at_start = 0;
  std::int32_t first = 0;
  std::size_t stop_slot = 0;
  // The announced count: the times land below it once the rows move down,
  // so t's pages from there on are not faulted in.
  std::size_t count_end = 0;
  double scale = 1.0;
  Tier tier = Tier::kScalar;  // the run's row reading
  // The store's four arrays; the worker writes x, y and z there (a slot's
  // earlier x, y and z are never read again), and the times into `times`
  // (times[k] for slot first + k): a row whose time does not parse keeps
  // its slot's earlier time, which must stay as it was.
  double* arrays[4] = {nullptr, nullptr, nullptr, nullptr};
  double* times = nullptr;
  char* buffer = nullptr;
  std::size_t buffer_bytes = 0;
  // Set by the scanner to have the worker stop at its next block.
  std::atomic<bool> stop{false};

  // Left by the worker: the rows taken and the offset just past them.
  std::int32_t rows = 0;
  std::uint64_t end = 0;
};

// The rows ahead of the record the scanner is in, while a worker takes them.
struct RowsAhead {
  bool active = false;
  RowsAheadJob job;
  std::unique_ptr<double[]> times;  // the worker's rows' times
};

// Has a worker take the rows of the second part of the data section that
// starts at the input's current position, when the record is long enough
// (state.parallel_work.ahead_min_samples), the input is an ordinary file
// that two threads can read, and a worker is there. While `ahead.active`,
// the scanner must take no row at or past `ahead.job.meet` and none into
// slot `ahead.job.first` or later, and must call meet_rows_ahead at `meet`
// or end_rows_ahead before anything else.
void begin_rows_ahead(RunState& state, RowsAhead& ahead);

// The scanner is at `ahead.job.meet`: stops the worker at the end of its
// block (or waits for its whole share, with
// state.parallel_work.ahead_waits_for_all) and takes the rows it has
// taken, moving the input past them, unless they would end the record
// (pass its announced count) on the way.
void meet_rows_ahead(RunState& state, RowsAhead& ahead);

// Stops the worker without taking its rows; nothing when none is active.
void end_rows_ahead(RunState& state, RowsAhead& ahead);

}  // namespace varnex
