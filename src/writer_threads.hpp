// How the record writer spreads the formatting of a large record's channel
// lines over worker threads. The defaults suit the program; tests set the
// fields to compare the threaded writer with the one-thread path.
#pragma once

#include <cstdint>

#include "worker_pool.hpp"

namespace varnex {

struct WriterThreads {
  // Workers started for the first record large enough: -1 means one fewer
  // than the processors the process may use, 0 means none (every record is
  // written by the calling thread alone).
  int workers_wanted = -1;
  // Samples formatted as one piece by one thread and written in one turn.
  std::int32_t chunk_samples = 16384;
  // Records of fewer samples are written by the calling thread alone: for
  // them the hand-over would cost more than it saves.
  std::int32_t min_samples = 65536;
  // Started on first use and kept for the rest of the run.
  WorkerPool pool;
};

}  // namespace varnex
