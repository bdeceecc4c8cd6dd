/*
 * Sizes a chunk slot's memory per channel and starts the worker pool once, on the first call that
 * has an executor.
 */
#include "parallel_work.hpp"

#include "number_format.hpp"
#include "worker_thread.hpp"

namespace varnex {

std::size_t channel_room(std::int32_t chunk_samples) {
  const std::size_t samples =
      chunk_samples > 0 ? static_cast<std::size_t>(chunk_samples) : 1;
  // For example, 8192 samples give 8192 × 40 + kMaxLineChars bytes; a chunk of zero or fewer
  // samples counts as one.
  return samples * kChunkLineRoom + kMaxLineChars;
}

int ParallelWork::start_workers(Executor* executor) {
  if (!pool.started() && executor != nullptr) {
    const int wanted =
        workers_wanted >= 0 ? workers_wanted : usable_processors() - 1;
    pool.start(*executor, wanted, 3 * channel_room(chunk_samples));
  }
  return pool.workers();
}

}  // namespace varnex
