#include "background_writer.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

#include "channel_lines.hpp"
#include "console.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "process.hpp"
#include "run_report.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"

namespace varnex {

namespace {

// Writes the bytes from base to out into `file`, as text translated through
// `scratch`, unless it failed before; keeps the first failure.
void put_out(const OpenedOutput& file, const char* base, const char* out,
             TextScratch& scratch, int& error) {
  if (!file.is_open() || error != 0 || out == base) return;
  error = write_output(file.fd, file.memory, base,
                       static_cast<std::size_t>(out - base), scratch);
}

// Reports one job's failures as the one-thread writer reports them: the
// files that could not be opened, x, y, z, when they were opened, then
// those that could not be written or closed.
void report_job(RunState& state, const ChannelFilesJob& job) {
  for (int k = 0; k < 3; ++k) {
    if (job.open_error[k] != 0)
      report_incomplete(state, job.names[k], job.open_error[k]);
  }
  for (int k = 0; k < 3; ++k) {
    if (job.write_error[k] == 0) continue;
    if (job.removed[k]) {
      report_removed(state, job.names[k], job.write_error[k]);
    } else {
      report_incomplete(state, job.names[k], job.write_error[k]);
    }
  }
  // The record's lines follow its files, complete or removed.
  assert(job.summary_lengths[0] > 0 && job.summary_lengths[1] > 0);
  state.summary.rms_file.write(
      std::string_view(job.summary_lines[0], job.summary_lengths[0]));
  state.summary.peak_file.write(
      std::string_view(job.summary_lines[1], job.summary_lengths[1]));
  summary_lines_written(state, job.n);
}

// A record of this many samples or more has its copy on huge pages, in
// whole ones (the four arrays of kHugeJobSamples take one): its first
// touch then costs a page fault per 2 MiB instead of one per 4 KiB. On a
// virtual machine we measured, an export of records of 100,000 samples
// took about 6% less time so. A shorter record's copy stays on the heap,
// so that a small export does not commit a huge page per job.
constexpr std::size_t kHugeJobSamples = std::size_t{1} << 16;

// Gives `job` room for the n samples of each of the four arrays.
bool make_room(ChannelFilesJob& job, std::int32_t n) {
  const auto count = static_cast<std::size_t>(n);
  if (job.capacity >= count) return true;
  job.capacity = 0;
  const bool huge = count >= kHugeJobSamples;
  const std::size_t capacity =
      huge ? (count + kHugeJobSamples - 1) / kHugeJobSamples * kHugeJobSamples
           : count;
  if (!job.samples.reserve(4 * capacity, huge)) return false;
  job.capacity = capacity;
  return true;
}

// A job's copy goes in at most 64 chunks (one bit each in chunks_done) of
// at least kCopyChunkSamples slots: 128 KiB of the four arrays, a few
// microseconds to copy, so a thread that waits for another's chunk waits
// briefly.
constexpr int kMaxCopyChunks = 64;
constexpr std::size_t kCopyChunkSamples = 4096;

// The slots of `job` copied so far, counted from slot 0.
std::size_t copied_slots(const ChannelFilesJob& job) {
  const std::uint64_t done = job.chunks_done.load(std::memory_order_acquire);
  const auto chunks = static_cast<std::size_t>(std::countr_one(done));
  return std::min(chunks * job.chunk_samples, static_cast<std::size_t>(job.n));
}

// Claims the next chunk of `job` not yet claimed and copies it; false when
// every chunk is claimed.
bool copy_next_chunk(ChannelFilesJob& job) {
  if (job.next_chunk.load(std::memory_order_relaxed) >= job.chunks)
    return false;
  const int c = job.next_chunk.fetch_add(1, std::memory_order_relaxed);
  if (c >= job.chunks) return false;
  const auto n = static_cast<std::size_t>(job.n);
  const std::size_t first = static_cast<std::size_t>(c) * job.chunk_samples;
  const std::size_t count = std::min(job.chunk_samples, n - first);
  double* const into = job.samples.get();
  for (std::size_t k = 0; k < 4; ++k) {
    std::memcpy(into + k * n + first, job.from[k] + first,
                count * sizeof(double));
  }
  job.chunks_done.fetch_or(std::uint64_t{1} << c, std::memory_order_release);
  return true;
}

// Copies what is left of `job`'s samples here and waits for the chunks
// another thread is copying.
void complete_copy(ChannelFilesJob& job) {
  while (copy_next_chunk(job)) {
  }
  while (copied_slots(job) < static_cast<std::size_t>(job.n))
    std::this_thread::yield();
}

void catch_up_with_copy(void* writer, SampleStore& store, std::size_t i) {
  static_cast<BackgroundWriter*>(writer)->free_store_slots(store, i);
}

void settle_before_handover(void* state) {
  settle_channel_files(*static_cast<RunState*>(state));
}

}  // namespace

SampleMemory::~SampleMemory() { give_back(); }

void SampleMemory::give_back() noexcept {
  if (mapped_count_ > 0) {
    release_doubles(data_, mapped_count_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  mapped_count_ = 0;
}

bool SampleMemory::reserve(std::size_t count, bool huge) {
  give_back();
  if (huge) {
    data_ = reserve_huge_doubles(count);
    if (data_ != nullptr) mapped_count_ = count;
  } else {
    data_ = new (std::nothrow) double[count];
  }
  return data_ != nullptr;
}

BackgroundWriter::~BackgroundWriter() {
  if (started_) executor_->cancel(group_);
}

bool BackgroundWriter::start(const InputIdentities& inputs,
                             OutputStorage& outputs, Executor* executor) {
  if (tried_) return started_;
  tried_ = true;
  inputs_ = inputs;
  outputs_ = &outputs;
  // Without a worker the jobs would only take turns with the scan.
  if (executor == nullptr || executor->helpers() < 1) return false;
  // Short of memory, the records are written without the background writer.
  room_ = buffer_for_input(inputs.own, kLeastChannelRoom, kChannelRoom);
  scratch_.reset(new (std::nothrow) char[2 * 3 * (room_ + kMaxLineChars)]);
  if (!scratch_) return false;
  executor_ = executor;
  pump_.run = pump;
  pump_.arg = this;
  pump_.participant = 1;
  pump_.group = &group_;
  started_ = true;
  return true;
}

void BackgroundWriter::pump(void* self, int participant) {
  auto& writer = *static_cast<BackgroundWriter*>(self);
  std::unique_lock<std::mutex> lock(writer.mutex_);
  while (ChannelFilesJob* job = writer.oldest_queued()) {
    job->stage = ChannelFilesJob::Stage::kRunning;
    lock.unlock();
    writer.run(*job, participant);
    lock.lock();
    job->stage = ChannelFilesJob::Stage::kDone;
    writer.finished_.notify_all();
  }
}

ChannelFilesJob* BackgroundWriter::oldest_queued() {
  ChannelFilesJob* oldest = nullptr;
  for (ChannelFilesJob& job : jobs_) {
    if (job.stage == ChannelFilesJob::Stage::kQueued &&
        (oldest == nullptr || job.sequence < oldest->sequence)) {
      oldest = &job;
    }
  }
  return oldest;
}

bool BackgroundWriter::any_in_flight() const {
  for (const ChannelFilesJob& job : jobs_) {
    if (job.stage != ChannelFilesJob::Stage::kFree) return true;
  }
  return false;
}

void BackgroundWriter::run(ChannelFilesJob& job, int participant) {
  complete_copy(job);
  OpenedOutput files[3];
  bool wanted[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    job.open_error[k] = outputs_->open(job.names[k], inputs_, files[k]);
    job.write_error[k] = 0;
    job.removed[k] = false;
    wanted[k] = job.open_error[k] == 0;
  }

  const std::size_t slot = room_ + kMaxLineChars;
  char* const mine =
      scratch_.get() + static_cast<std::size_t>(participant) * 3 * slot;
  char* const base[3] = {mine, mine + slot, mine + 2 * slot};
  const char* const full[3] = {base[0] + room_, base[1] + room_,
                               base[2] + room_};
  const std::size_t n = static_cast<std::size_t>(job.n);
  ChannelArrays arrays{job.samples.get(), job.samples.get() + n,
                       job.samples.get() + 2 * n, job.samples.get() + 3 * n};
  for (int k = 0; k < 3; ++k) arrays.means[k] = job.means[k];
  char time_text[kMaxNumberChars] = {};
  TextScratch& text_scratch = text_scratch_[participant];
  for (std::int32_t i = 1; i < job.n;) {
    char* out[3] = {base[0], base[1], base[2]};
    i = format_channel_lines(job.tier, arrays, i, job.n, wanted, out, full,
                             time_text);
    for (int k = 0; k < 3; ++k)
      put_out(files[k], base[k], out[k], text_scratch, job.write_error[k]);
  }
  for (int k = 0; k < 3; ++k) {
    if (files[k].fd >= 0) {  // a file held in memory needs no closing
      const int err = close_file(files[k].fd);
      if (job.write_error[k] == 0) job.write_error[k] = err;
    }
    // A file cut short by a failed write would look like a shorter record.
    if (job.write_error[k] != 0 && files[k].is_ordinary_file())
      job.removed[k] = outputs_->remove(job.names[k]) == 0;
  }
}

ChannelFilesJob* BackgroundWriter::next_job(RunState& state, std::int32_t block,
                                            std::int32_t event,
                                            std::int32_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const ChannelFilesJob& job : jobs_) {
    if (job.stage != ChannelFilesJob::Stage::kFree &&
        job.block_number == block && job.event_number == event) {
      lock.unlock();
      settle(state);
      lock.lock();
      break;
    }
  }
  for (;;) {
    report_finished(state);
    for (ChannelFilesJob& job : jobs_) {
      if (job.stage != ChannelFilesJob::Stage::kFree) continue;
      job.summary_lengths[0] = job.summary_lengths[1] = 0;
      return make_room(job, n) ? &job : nullptr;
    }
    // Every job is in flight.
    run_one_here_or_wait(lock);
  }
}

void BackgroundWriter::begin_copy(SampleStore& store, ChannelFilesJob& job) {
  finish_copy(store);
  const auto n = static_cast<std::size_t>(job.n);
  job.from[0] = store.t;
  job.from[1] = store.x;
  job.from[2] = store.y;
  job.from[3] = store.z;
  job.chunk_samples =
      std::max(kCopyChunkSamples, (n + kMaxCopyChunks - 1) / kMaxCopyChunks);
  job.chunks =
      static_cast<int>((n + job.chunk_samples - 1) / job.chunk_samples);
  job.next_chunk.store(0, std::memory_order_relaxed);
  job.chunks_done.store(0, std::memory_order_relaxed);
  if (n == 0) return;
  copying_ = &job;
  store.catch_up = catch_up_with_copy;
  store.copier = this;
  store.copied_mark = 0;
}

void BackgroundWriter::free_store_slots(SampleStore& store, std::size_t i) {
  ChannelFilesJob* const job = copying_;
  if (job != nullptr) {
    const auto n = static_cast<std::size_t>(job->n);
    std::size_t copied = copied_slots(*job);
    while (copied <= i && copied < n) {
      if (!copy_next_chunk(*job)) std::this_thread::yield();
      copied = copied_slots(*job);
    }
    if (copied < n) {
      store.copied_mark = copied;
      return;
    }
  }
  copying_ = nullptr;
  store.copied_mark = SIZE_MAX;
}

void BackgroundWriter::finish_copy(SampleStore& store) {
  if (copying_ != nullptr) complete_copy(*copying_);
  copying_ = nullptr;
  store.copied_mark = SIZE_MAX;
}

void BackgroundWriter::submit(ChannelFilesJob& job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job.stage = ChannelFilesJob::Stage::kQueued;
    job.sequence = next_sequence_++;
  }
  executor_->submit(pump_);
}

void BackgroundWriter::settle(RunState& state) {
  if (!started_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    report_finished(state);
    if (!any_in_flight()) return;
    run_one_here_or_wait(lock);
  }
}

void BackgroundWriter::run_one_here_or_wait(
    std::unique_lock<std::mutex>& lock) {
  if (ChannelFilesJob* job = oldest_queued()) {
    job->stage = ChannelFilesJob::Stage::kRunning;
    lock.unlock();
    run(*job, 0);
    lock.lock();
    job->stage = ChannelFilesJob::Stage::kDone;
  } else {
    finished_.wait(lock);
  }
}

void BackgroundWriter::report_finished(RunState& state) {
  for (bool found = true; found;) {
    found = false;
    for (ChannelFilesJob& job : jobs_) {
      if (job.stage == ChannelFilesJob::Stage::kDone &&
          job.sequence == next_report_) {
        report_job(state, job);
        job.stage = ChannelFilesJob::Stage::kFree;
        ++next_report_;
        found = true;
      }
    }
  }
}

bool writes_in_background(RunState& state, std::int32_t n) {
  const ParallelWork& threads = state.parallel_work;
  if (n > threads.background_max_samples || threads.workers_wanted == 0 ||
      state.console.interactive || state.plots || interruption_signal() != 0) {
    return false;
  }
  if (!state.background_writer.start(input_identities(state), state.outputs,
                                     state.executor.get()))
    return false;
  // With every thread of the process busy on exports of its own, a job
  // would wait for the scan to settle it: the record is written here.
  if (state.executor.get()->serving() == 0) return false;
  state.console.before_handover = settle_before_handover;
  state.console.handover_context = &state;
  return true;
}

void settle_channel_files(RunState& state) {
  state.background_writer.settle(state);
}

}  // namespace varnex
