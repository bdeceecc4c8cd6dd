#include "channel_pipeline.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>

#include "channel_lines.hpp"
#include "console.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "parallel_work.hpp"
#include "process.hpp"
#include "run_report.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"

namespace varnex {

namespace {

// Reports one background record's failures as the one-thread writer
// reports them: the files that could not be opened, x, y, z, when they
// were opened, then those that could not be written or closed.
void report_job(RunState& state, const RecordJob& job) {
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

void settle_before_handover(void* state) {
  settle_channel_files(*static_cast<RunState*>(state));
}

// A record of this many samples or more has its copy on huge pages, in
// whole ones (the four arrays of kHugeJobSamples take one): its first
// touch then costs a page fault per 2 MiB instead of one per 4 KiB. A
// shorter record's copy stays on the heap, so that a small export does not
// commit a huge page per record.
constexpr std::size_t kHugeJobSamples = std::size_t{1} << 16;

// Gives `job` room for the n samples of each of the four arrays.
bool make_room(RecordJob& job, std::int32_t n) {
  const auto count = static_cast<std::size_t>(std::max(n, 0));
  if (job.capacity >= count && job.samples.get() != nullptr) return true;
  job.capacity = 0;
  const bool huge = count >= kHugeJobSamples;
  const std::size_t capacity =
      huge ? (count + kHugeJobSamples - 1) / kHugeJobSamples * kHugeJobSamples
           : std::max<std::size_t>(count, 1);
  if (!job.samples.reserve(4 * capacity, huge)) return false;
  job.capacity = capacity;
  return true;
}

// A waiting scanning thread looks at the interruption this often.
constexpr auto kInterruptionPoll = std::chrono::milliseconds(20);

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

ChannelPipeline::~ChannelPipeline() {
  if (started_) executor_->cancel(group_);
}

bool ChannelPipeline::start(const InputIdentities& inputs,
                            OutputStorage& outputs, Executor* executor,
                            std::int32_t chunk_samples) {
  if (tried_) return started_;
  tried_ = true;
  inputs_ = inputs;
  outputs_ = &outputs;
  // Without a helper the chunks would only take turns with the scan.
  if (executor == nullptr || executor->helpers() < 1) return false;
  // A small input's files are small: so is the memory of its chunks.
  room_ = buffer_for_input(inputs.own, kLeastChannelRoom,
                           channel_room(chunk_samples));
  chunk_samples_ = static_cast<std::int32_t>(std::max<std::size_t>(
      1, std::min<std::size_t>(
             static_cast<std::size_t>(std::max(chunk_samples, 1)),
             (room_ - kMaxLineChars) / kChunkLineRoom)));
  pump_count_ = std::min(executor->helpers(), Executor::kMaxWorkers);
  slot_count_ = std::min(kMaxSlots, 2 * (pump_count_ + 1));
  memory_.reset(new (
      std::nothrow) char[static_cast<std::size_t>(slot_count_) * 3 * room_]);
  if (!memory_) return false;
  for (int s = 0; s < slot_count_; ++s) {
    char* const mine = memory_.get() + static_cast<std::size_t>(s) * 3 * room_;
    for (int k = 0; k < 3; ++k)
      slots_[s].base[k] = mine + static_cast<std::size_t>(k) * room_;
  }
  const std::size_t file_buffer =
      buffer_for_input(inputs.own, kLeastChannelRoom, kRecordFileBuffer);
  for (RecordJob& job : jobs_) {
    for (OutputFile& file : job.own) file.set_capacity(file_buffer);
  }
  executor_ = executor;
  for (int p = 0; p < pump_count_; ++p) {
    pumps_[p].run = pump;
    pumps_[p].arg = this;
    pumps_[p].participant = p + 1;
    pumps_[p].group = &group_;
  }
  started_ = true;
  return true;
}

void ChannelPipeline::pump(void* self, int /*participant*/) {
  auto& pipeline = *static_cast<ChannelPipeline*>(self);
  std::unique_lock<std::mutex> lock(pipeline.mutex_);
  while (ChunkSlot* oldest = pipeline.oldest_queued())
    pipeline.format_here(*oldest, lock);
}

ChunkSlot* ChannelPipeline::oldest_queued() {
  ChunkSlot* oldest = nullptr;
  for (int s = 0; s < slot_count_; ++s) {
    ChunkSlot& slot = slots_[s];
    if (slot.stage == ChunkSlot::Stage::kQueued &&
        (oldest == nullptr || slot.sequence < oldest->sequence))
      oldest = &slot;
  }
  return oldest;
}

void ChannelPipeline::fill_slots() {
  bool queued = false;
  for (;;) {
    // The oldest record with chunks not yet in a slot: its chunks come
    // before any later record's.
    RecordJob* job = nullptr;
    const auto consider = [&job](RecordJob& j) {
      if (j.stage == RecordJob::Stage::kWriting &&
          !j.cut.load(std::memory_order_relaxed) && j.next_chunk < j.chunks &&
          (job == nullptr || j.sequence < job->sequence))
        job = &j;
    };
    for (RecordJob& j : jobs_) consider(j);
    consider(foreground_);
    if (job == nullptr) break;
    ChunkSlot* slot = nullptr;
    for (int s = 0; s < slot_count_ && slot == nullptr; ++s) {
      if (slots_[s].stage == ChunkSlot::Stage::kFree) slot = &slots_[s];
    }
    if (slot == nullptr) break;
    const std::int64_t c = job->next_chunk++;
    const std::int64_t first = 1 + c * job->chunk_samples;
    slot->job = job;
    slot->index = c;
    slot->first = static_cast<std::int32_t>(
        std::min<std::int64_t>(first, std::max<std::int64_t>(job->n, 1)));
    slot->stop = static_cast<std::int32_t>(std::max<std::int64_t>(
        slot->first,
        std::min<std::int64_t>(job->n, first + job->chunk_samples)));
    slot->resume = slot->first;
    slot->sequence = next_chunk_sequence_++;
    slot->stage = ChunkSlot::Stage::kQueued;
    queued = true;
  }
  if (!queued) return;
  for (int p = 0; p < pump_count_; ++p) executor_->submit(pumps_[p]);
}

void ChannelPipeline::format(ChunkSlot& slot, std::int32_t from) {
  for (int k = 0; k < 3; ++k) slot.out[k] = slot.base[k];
  const RecordJob& job = *slot.job;
  if (job.cut.load(std::memory_order_relaxed) || from >= slot.stop) {
    slot.resume = slot.stop;
    return;
  }
  ChannelArrays arrays{job.arrays[0], job.arrays[1], job.arrays[2],
                       job.arrays[3]};
  for (int k = 0; k < 3; ++k) arrays.means[k] = job.means[k];
  // A background record's files are opened later: every channel is put.
  const bool wanted[3] = {!job.foreground || job.files[0] != nullptr,
                          !job.foreground || job.files[1] != nullptr,
                          !job.foreground || job.files[2] != nullptr};
  const char* const full[3] = {slot.base[0] + (room_ - kMaxLineChars),
                               slot.base[1] + (room_ - kMaxLineChars),
                               slot.base[2] + (room_ - kMaxLineChars)};
  slot.resume = format_channel_lines(job.tier, arrays, from, slot.stop, wanted,
                                     slot.out, full, slot.time_text);
}

void ChannelPipeline::format_here(ChunkSlot& slot,
                                  std::unique_lock<std::mutex>& lock) {
  slot.stage = ChunkSlot::Stage::kFormatting;
  lock.unlock();
  format(slot, slot.first);
  lock.lock();
  slot.stage = ChunkSlot::Stage::kFormatted;
  append_ready(lock, *slot.job);
}

void ChannelPipeline::append_ready(std::unique_lock<std::mutex>& lock,
                                   RecordJob& job) {
  if (job.appending) return;
  job.appending = true;
  for (;;) {
    ChunkSlot* next = nullptr;
    for (int s = 0; s < slot_count_ && next == nullptr; ++s) {
      ChunkSlot& slot = slots_[s];
      if (slot.stage == ChunkSlot::Stage::kFormatted && slot.job == &job &&
          slot.index == job.next_append)
        next = &slot;
    }
    if (next == nullptr) break;
    lock.unlock();
    append(*next);
    lock.lock();
    next->stage = ChunkSlot::Stage::kFree;
    next->job = nullptr;
    if (++job.next_append == job.chunks) {
      job.appending = false;
      job.stage = RecordJob::Stage::kDone;
      fill_slots();
      appended_.notify_all();
      return;
    }
    fill_slots();
    appended_.notify_all();
  }
  job.appending = false;
}

void ChannelPipeline::append(ChunkSlot& slot) {
  RecordJob& job = *slot.job;
  if (!job.foreground && slot.index == 0) {
    for (int k = 0; k < 3; ++k) {
      job.open_error[k] = job.own[k].open(*outputs_, job.names[k], inputs_);
      job.write_error[k] = 0;
      job.removed[k] = false;
      job.files[k] = job.open_error[k] == 0 ? &job.own[k] : nullptr;
    }
  }
  if (!job.cut.load(std::memory_order_relaxed)) {
    for (;;) {
      for (int k = 0; k < 3; ++k) {
        if (job.files[k] == nullptr) continue;
        job.files[k]->write(std::string_view(
            slot.base[k],
            static_cast<std::size_t>(slot.out[k] - slot.base[k])));
      }
      if (slot.resume >= slot.stop) break;
      // Lines longer than the chunk's memory was cut for: the rest of the
      // chunk goes through the same memory, piece by piece.
      format(slot, slot.resume);
    }
  }
  if (job.foreground || slot.index + 1 != job.chunks) return;
  for (int k = 0; k < 3; ++k) {
    if (job.files[k] == nullptr) continue;
    OutputFile& file = *job.files[k];
    const bool ordinary = file.is_ordinary_file();
    job.write_error[k] = file.close();
    // A file cut short by a failed write would look like a shorter record.
    if (job.write_error[k] != 0 && ordinary)
      job.removed[k] = outputs_->remove(job.names[k]) == 0;
    job.files[k] = nullptr;
  }
}

void ChannelPipeline::help_or_wait(std::unique_lock<std::mutex>& lock) {
  if (ChunkSlot* oldest = oldest_queued()) {
    format_here(*oldest, lock);
  } else {
    appended_.wait_for(lock, kInterruptionPoll);
  }
}

bool ChannelPipeline::any_in_flight() const {
  for (const RecordJob& job : jobs_) {
    if (job.stage != RecordJob::Stage::kFree) return true;
  }
  return false;
}

bool ChannelPipeline::holds_chunks_of(const RecordJob& job) const {
  for (int s = 0; s < slot_count_; ++s) {
    if (slots_[s].stage != ChunkSlot::Stage::kFree && slots_[s].job == &job)
      return true;
  }
  return false;
}

RecordJob* ChannelPipeline::next_job(RunState& state, std::int32_t block,
                                     std::int32_t event, std::int32_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const RecordJob& job : jobs_) {
    if (job.stage != RecordJob::Stage::kFree && job.block_number == block &&
        job.event_number == event) {
      lock.unlock();
      settle(state);
      lock.lock();
      break;
    }
  }
  for (;;) {
    report_finished(state);
    for (RecordJob& job : jobs_) {
      if (job.stage != RecordJob::Stage::kFree) continue;
      job.foreground = false;
      job.summary_lengths[0] = job.summary_lengths[1] = 0;
      return make_room(job, n) ? &job : nullptr;
    }
    // Every record is in flight.
    help_or_wait(lock);
  }
}

RecordJob& ChannelPipeline::foreground_job(RunState& state) {
  settle(state);
  foreground_.foreground = true;
  return foreground_;
}

void ChannelPipeline::submit(const SampleStore& store, RecordJob& job) {
  const double* const from[4] = {store.t, store.x, store.y, store.z};
  if (job.foreground) {
    for (int k = 0; k < 4; ++k) job.arrays[k] = from[k];
  } else {
    // The next record's rows may be stored over the slots from now on.
    const auto n = static_cast<std::size_t>(std::max(job.n, 0));
    for (std::size_t k = 0; k < 4; ++k) {
      double* const into = job.samples.get() + k * n;
      if (n > 0) std::memcpy(into, from[k], n * sizeof(double));
      job.arrays[k] = into;
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  job.chunk_samples = chunk_samples_;
  job.chunks = job.n > 1 ? (std::int64_t{job.n} - 2) / chunk_samples_ + 1 : 1;
  job.next_chunk = 0;
  job.next_append = 0;
  job.appending = false;
  job.cut.store(false, std::memory_order_relaxed);
  job.sequence = next_job_sequence_++;
  job.stage = RecordJob::Stage::kWriting;
  if (!job.foreground) {
    for (OutputFile*& file : job.files) file = nullptr;
    ++background_records_;
  }
  fill_slots();
}

bool ChannelPipeline::finish_foreground(RecordJob& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!job.cut.load(std::memory_order_relaxed) && interruption_signal() != 0)
      job.cut.store(true, std::memory_order_relaxed);
    if (job.stage == RecordJob::Stage::kDone ||
        (job.cut.load(std::memory_order_relaxed) && !holds_chunks_of(job)))
      break;
    help_or_wait(lock);
  }
  const bool whole = !job.cut.load(std::memory_order_relaxed);
  job.stage = RecordJob::Stage::kFree;
  // Its place in the order of reports: every record before it was settled
  // before it began, and none after it begins before it ends.
  ++next_report_;
  return whole;
}

void ChannelPipeline::settle(RunState& state) {
  if (!started_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    report_finished(state);
    if (!any_in_flight()) return;
    help_or_wait(lock);
  }
}

void ChannelPipeline::report_finished(RunState& state) {
  for (bool found = true; found;) {
    found = false;
    for (RecordJob& job : jobs_) {
      if (job.stage == RecordJob::Stage::kDone &&
          job.sequence == next_report_) {
        report_job(state, job);
        job.stage = RecordJob::Stage::kFree;
        ++next_report_;
        found = true;
      }
    }
  }
}

bool uses_channel_pipeline(RunState& state) {
  const ParallelWork& threads = state.parallel_work;
  if (threads.workers_wanted == 0 || threads.chunk_samples < 1) return false;
  return state.channel_pipeline.start(input_identities(state), state.outputs,
                                      state.executor.get(),
                                      threads.chunk_samples);
}

bool writes_in_background(RunState& state, std::int32_t n) {
  const ParallelWork& threads = state.parallel_work;
  if (n > threads.background_max_samples || state.console.interactive ||
      state.plots || interruption_signal() != 0 ||
      !uses_channel_pipeline(state)) {
    return false;
  }
  // With every thread of the process busy on exports of its own, the
  // record would wait for the scan to settle it: it is written here.
  if (state.executor.get()->serving() == 0) return false;
  state.console.before_handover = settle_before_handover;
  state.console.handover_context = &state;
  return true;
}

void settle_channel_files(RunState& state) {
  state.channel_pipeline.settle(state);
}

}  // namespace varnex
