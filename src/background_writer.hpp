// The background writer: the channel files of finished records created,
// formatted and written by a task on the process's executor (and by the
// scanning thread when it is ahead), while the scan reads on.
//
// The scanning thread does everything anyone can see as it always did: it
// names the files on the console, takes the statistics in index order and
// writes the summary lines. A job carries only what the files need: their
// names and a copy of the record's samples and means. What a job could not
// open or write is reported later, when the scanning thread settles the
// jobs, in the order the one-thread writer reports it; the console's
// transcript is never handed to the system while a job is unsettled (see
// Console::before_handover), so each error line still lands at the same
// place among the transcript's bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "conversion_mode.hpp"
#include "executor.hpp"
#include "file_system.hpp"
#include "number_format.hpp"
#include "output_file.hpp"

namespace varnex {

struct RunState;
class SampleStore;

// Memory for a job's copy of the samples, given back when it is replaced
// or the job goes.
class SampleMemory {
 public:
  SampleMemory() = default;
  ~SampleMemory();
  SampleMemory(const SampleMemory&) = delete;
  SampleMemory& operator=(const SampleMemory&) = delete;

  // Takes room for `count` doubles in place of what it held: on huge pages
  // with `huge`, from the heap otherwise. False, holding nothing, when the
  // memory cannot be had.
  bool reserve(std::size_t count, bool huge);
  double* get() const noexcept { return data_; }

 private:
  void give_back() noexcept;
  double* data_ = nullptr;
  std::size_t mapped_count_ = 0;  // 0: from the heap
};

// One record's three channel files, to be written.
// Room for one line of the RMS or peak file: two numbers and at most four
// values with their separators.
inline constexpr std::size_t kSummaryLineChars =
    2 * kMaxLongChars + 4 * kMaxNumberChars + 32;

struct ChannelFilesJob {
  enum class Stage { kFree, kQueued, kRunning, kDone };

  // Filled by the scanning thread before the job is submitted.
  std::string names[3];  // x, y, z
  std::int32_t block_number = 0;
  std::int32_t event_number = 0;
  std::int32_t n = 0;  // samples
  double means[3] = {0.0, 0.0, 0.0};
  Tier tier = Tier::kScalar;  // the run's formatting
  // t, x, y and z of the record, n each, one after the other.
  SampleMemory samples;
  std::size_t capacity = 0;  // samples each array has room for

  // The copy into `samples`, taken from the store's four arrays in chunks
  // of chunk_samples slots by whichever thread comes first: the thread that
  // runs the job, before it formats, and the scanning thread, before it
  // stores the next record's rows over slots not yet copied. A thread
  // claims a chunk with next_chunk and sets its bit in chunks_done when
  // the chunk is copied.
  const double* from[4] = {nullptr, nullptr, nullptr, nullptr};
  std::size_t chunk_samples = 0;
  int chunks = 0;
  std::atomic<int> next_chunk{0};
  std::atomic<std::uint64_t> chunks_done{0};

  // Filled by whoever runs the job: each file's failure to open, and its
  // first failure to be written or closed, as errnos (kSameFileAsInput for
  // a name that leads to the input), 0 when none.
  int open_error[3] = {0, 0, 0};
  int write_error[3] = {0, 0, 0};
  // Set where a file that could not be written whole was removed.
  bool removed[3] = {false, false, false};

  // Filled by the scanning thread once it has the record's statistics: its
  // lines of the RMS and peak files, appended when the job is reported, so
  // that a record's lines reach those files only after its channel files
  // are complete (or removed).
  char summary_lines[2][kSummaryLineChars];
  std::size_t summary_lengths[2] = {0, 0};

  Stage stage = Stage::kFree;
  std::uint64_t sequence = 0;  // submission order, for reporting in order
};

class BackgroundWriter {
 public:
  // Jobs in flight at most: one on a worker, one on the scanning thread
  // and two waiting. Each holds a copy of its record's samples.
  static constexpr int kJobs = 4;
  // Bytes of each channel's formatting buffer, per thread that runs jobs;
  // for a small input, as little as kLeastChannelRoom (see
  // buffer_for_input).
  static constexpr std::size_t kChannelRoom = std::size_t{1} << 18;
  static constexpr std::size_t kLeastChannelRoom = std::size_t{1} << 12;

  BackgroundWriter() = default;
  // Waits for the job running on a worker; reports nothing (the run
  // reported what it settled).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Starts on the first call, with `inputs` as the files no job may write,
  // `outputs` as where the jobs open their files and `executor` as where
  // they run, when the executor runs a worker and the memory for the
  // formatting buffers can be had; returns whether it runs. Later calls
  // return the first call's outcome.
  bool start(const InputIdentities& inputs, OutputStorage& outputs,
             Executor* executor);
  bool started() const noexcept { return started_; }

  // A job to fill for the record of `block` and `event` with room for n
  // samples: one that is free, once earlier jobs are settled or run here. A
  // job still in flight for the same files is settled first, so that files
  // of one name are written in the order of their records. Returns nullptr
  // when memory for the copy of the samples cannot be had: the record is
  // then written without the background writer.
  ChannelFilesJob* next_job(RunState& state, std::int32_t block,
                            std::int32_t event, std::int32_t n);
  // Starts the copy of the store's first job.n samples into `job` (after
  // finishing the one before): from now on a slot of the store may be
  // written only below store.copied_mark, and free_store_slots moves the
  // mark on. Called by the scanning thread before submit.
  void begin_copy(SampleStore& store, ChannelFilesJob& job);
  // A row is about to be stored in slot i, at or past store.copied_mark:
  // copies chunks here, or waits for the thread copying them, until slot i
  // is copied, and moves the mark past it (past every slot once the copy
  // is complete).
  void free_store_slots(SampleStore& store, std::size_t i);
  // Completes the copy in flight: before the store's arrays move or a
  // worker stores rows into them.
  void finish_copy(SampleStore& store);
  // Hands a filled job over to be run.
  void submit(ChannelFilesJob& job);
  // Runs or waits for every job in flight and reports, in submission
  // order, what each could not open or write. Does nothing when the
  // writer never started.
  void settle(RunState& state);

 private:
  // The task on the executor: runs the queued jobs, oldest first, until
  // none is left.
  static void pump(void* self, int participant);
  // Runs `job` on the thread of `participant` (0: the scanning thread,
  // 1: the executor's task) with the lock not held.
  void run(ChannelFilesJob& job, int participant);
  // Runs the oldest waiting job on the scanning thread, or, when none
  // waits, waits until the executor's task finishes one. Called with `lock`
  // held.
  void run_one_here_or_wait(std::unique_lock<std::mutex>& lock);
  // Reports the finished jobs whose earlier jobs are all reported, and
  // frees them. Called with the lock held.
  void report_finished(RunState& state);
  // The oldest job waiting, or nullptr. Called with the lock held.
  ChannelFilesJob* oldest_queued();
  bool any_in_flight() const;

  bool tried_ = false;
  bool started_ = false;
  // The job whose copy of the store may still be incomplete; the scanning
  // thread's alone.
  ChannelFilesJob* copying_ = nullptr;
  InputIdentities inputs_;
  OutputStorage* outputs_ = nullptr;
  ChannelFilesJob jobs_[kJobs];
  // Formatting buffers: three channels of room_ bytes (plus one line) for
  // each of the two threads that run jobs.
  std::size_t room_ = kChannelRoom;
  std::unique_ptr<char[]> scratch_;
  // The translation memory of each of the two threads that run jobs, for
  // the job's files written as text.
  TextScratch text_scratch_[2];
  Executor* executor_ = nullptr;
  TaskGroup group_;
  Task pump_;

  std::mutex mutex_;
  std::condition_variable finished_;  // the scanning thread waits here
  std::uint64_t next_sequence_ = 0;
  std::uint64_t next_report_ = 0;  // the sequence to report next
};

// True when the record of n samples goes to the background writer: when
// the run may use threads and a second processor, its console hands over
// text only at prompts and errors (a terminal shows every message at once,
// so a later error line could not take its place among them), it draws no
// pictures, the record is small enough to copy, and no interruption is
// pending.
bool writes_in_background(RunState& state, std::int32_t n);

// Settles the background writer's jobs: their files are complete and their
// failures reported when this returns.
void settle_channel_files(RunState& state);

}  // namespace varnex
