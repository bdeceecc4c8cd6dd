// How a run spreads its work over the executor's threads: the chunks the
// channel pipeline formats, which records it writes in the background,
// which records have rows read ahead, and the participants of the pool that
// reads them. The defaults suit the
// program; tests set the fields to compare each mechanism with the
// one-thread path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_lines.hpp"
#include "worker_pool.hpp"

namespace varnex {

struct ParallelWork {
  // Participants besides the calling thread, given to the first record
  // large enough: -1 means one fewer than the processors the process may
  // use, 0 means none (every record is written by the calling thread
  // alone).
  int workers_wanted = -1;
  // Samples formatted as one piece by one thread and appended in one turn
  // (see channel_pipeline.hpp); fewer for a small input.
  std::int32_t chunk_samples = 8192;
  // Records of at most this many samples are written in the background
  // while the scan reads on (see channel_pipeline.hpp); -1: none. A record
  // handed over is always finished, even after an interruption, so this
  // bounds how long an interrupted run may still write.
  std::int32_t background_max_samples = std::int32_t{1} << 18;
  // Records of at least this many samples have the rows of the second part
  // of their data section taken by a worker (see rows_ahead.hpp);
  // INT32_MAX: none.
  std::int32_t ahead_min_samples = std::int32_t{1} << 18;
  // Whether the scanner, arriving where the worker's rows begin, waits for
  // the worker's whole share instead of stopping it at the end of its
  // block (tests that need a given share of the rows taken ahead).
  bool ahead_waits_for_all = false;
  // Rows the scanner took from a worker that read them ahead, over the run.
  std::uint64_t rows_taken_ahead = 0;
  // Started on first use and kept for the rest of the run.
  WorkerPool pool;

  // Gives the pool its participants on the first call (workers_wanted of
  // them besides the calling thread, each with scratch memory of a chunk
  // slot's size to read rows into, their tasks run by `executor`) and
  // returns how many there are: 0 on a single processor, when none are wanted,
  // or when the executor runs no workers.
  int start_workers(Executor* executor);
};

// Room per sample in each channel's memory of a chunk slot. The lines of
// ordinary values are much shorter; a chunk whose lines do not fit is
// finished in its appending turn, piece by piece.
inline constexpr std::size_t kChunkLineRoom = 40;

// Bytes of one channel's memory of a chunk slot: a chunk of ordinary lines,
// and always room for at least one line of any length.
std::size_t channel_room(std::int32_t chunk_samples);

}  // namespace varnex
