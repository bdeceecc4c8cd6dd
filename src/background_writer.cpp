#include "background_writer.hpp"

#include <new>
#include <string_view>

#include "Varnex_data.hpp"
#include "channel_lines.hpp"
#include "console.hpp"
#include "output_file.hpp"
#include "process.hpp"
#include "run_state.hpp"

namespace varnex {

namespace {

// Writes the bytes from base to out into the file on fd unless it failed
// before; keeps the first failure.
void put_out(int fd, const char* base, const char* out, int& error) {
  if (fd < 0 || error != 0 || out == base) return;
  error = write_all(fd, base, static_cast<std::size_t>(out - base));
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
    if (job.write_error[k] != 0)
      report_incomplete(state, job.names[k], job.write_error[k]);
  }
}

// Gives `job` room for the n samples of each of the four arrays.
bool make_room(ChannelFilesJob& job, std::int32_t n) {
  const auto count = static_cast<std::size_t>(n);
  if (job.capacity >= count) return true;
  job.samples.reset();
  job.capacity = 0;
  job.samples.reset(new (std::nothrow) double[4 * count]);
  if (job.samples == nullptr) return false;
  job.capacity = count;
  return true;
}

void settle_before_handover(void* state) {
  settle_channel_files(*static_cast<RunState*>(state));
}

}  // namespace

BackgroundWriter::~BackgroundWriter() {
  if (!started_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] {
      for (const ChannelFilesJob& job : jobs_) {
        if (job.stage == ChannelFilesJob::Stage::kRunning) return false;
      }
      return true;
    });
    stopping_ = true;
  }
  queued_.notify_all();
  thread_.join();
}

bool BackgroundWriter::start(const FileIdentity& input) {
  if (tried_) return started_;
  tried_ = true;
  input_ = input;
  // On one processor the worker would only take turns with the scan.
  if (usable_processors() < 2) return false;
  // Short of memory, the records are written without the background writer.
  scratch_.reset(
      new (std::nothrow) char[2 * 3 * (kChannelRoom + kMaxLineChars)]);
  started_ = scratch_ != nullptr && thread_.start(worker_main, this);
  if (!started_) scratch_.reset();
  return started_;
}

void BackgroundWriter::worker_main(void* self) {
  static_cast<BackgroundWriter*>(self)->serve();
}

void BackgroundWriter::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ChannelFilesJob* job = nullptr;
    queued_.wait(lock, [&] {
      job = oldest_queued();
      return job != nullptr || stopping_;
    });
    if (job == nullptr) return;
    job->stage = ChannelFilesJob::Stage::kRunning;
    lock.unlock();
    run(*job, 1);
    lock.lock();
    job->stage = ChannelFilesJob::Stage::kDone;
    finished_.notify_all();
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
  int fds[3] = {-1, -1, -1};
  bool wanted[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    FileIdentity identity;
    job.open_error[k] =
        open_output_descriptor(job.names[k], input_, fds[k], identity);
    job.write_error[k] = 0;
    wanted[k] = job.open_error[k] == 0;
  }

  const std::size_t slot = kChannelRoom + kMaxLineChars;
  char* const mine =
      scratch_.get() + static_cast<std::size_t>(participant) * 3 * slot;
  char* const base[3] = {mine, mine + slot, mine + 2 * slot};
  const char* const full[3] = {base[0] + kChannelRoom, base[1] + kChannelRoom,
                               base[2] + kChannelRoom};
  const std::size_t n = static_cast<std::size_t>(job.n);
  ChannelArrays arrays{job.samples.get(), job.samples.get() + n,
                       job.samples.get() + 2 * n, job.samples.get() + 3 * n};
  for (int k = 0; k < 3; ++k) arrays.means[k] = job.means[k];
  char time_text[kMaxNumberChars] = {};
  for (std::int32_t i = 1; i < job.n;) {
    char* out[3] = {base[0], base[1], base[2]};
    i = put_lines_at(arrays, i, job.n, wanted, out, full, time_text);
    for (int k = 0; k < 3; ++k)
      put_out(fds[k], base[k], out[k], job.write_error[k]);
  }
  for (int k = 0; k < 3; ++k) {
    if (fds[k] < 0) continue;
    const int err = close_file(fds[k]);
    if (job.write_error[k] == 0) job.write_error[k] = err;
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
      if (job.stage == ChannelFilesJob::Stage::kFree)
        return make_room(job, n) ? &job : nullptr;
    }
    // Every job is in flight.
    run_one_here_or_wait(lock);
  }
}

void BackgroundWriter::submit(ChannelFilesJob& job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job.stage = ChannelFilesJob::Stage::kQueued;
    job.sequence = next_sequence_++;
  }
  queued_.notify_one();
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
  const WriterThreads& threads = state.writer_threads;
  if (n > threads.background_max_samples || threads.workers_wanted == 0 ||
      state.console.interactive || state.plots || interruption_signal() != 0) {
    return false;
  }
  if (!state.background_writer.start(state.input_file.identity())) return false;
  state.console.before_handover = settle_before_handover;
  state.console.handover_context = &state;
  return true;
}

void settle_channel_files(RunState& state) {
  state.background_writer.settle(state);
}

}  // namespace varnex
