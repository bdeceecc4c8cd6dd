// The channel pipeline: a record's three channel files formatted in chunks
// of samples by tasks on the process's executor, and appended to the files
// chunk after chunk by whichever thread finishes the record's chunk that
// comes next (two threads may append two records at once: their files are
// different ones).
//
// A foreground record's chunks are read straight from the sample store; a
// background record's from a copy of its samples the scan takes as it hands
// the record over, into memory that is recycled from record to record, so
// that the next record's rows may be stored over the slots at once (a slot
// keeps what an earlier record left in it until a later row is stored
// there). The chunk slots are few and recycled too: a record whose chunks
// do not all fit has the rest put in as earlier ones are appended, and a
// scan that finds every background record in flight writes chunks itself
// until one is done.
//
// A record is written in the foreground (the scanning thread opens its
// files, waits for it and closes them, as the one-thread writer does) or
// in the background (the pipeline opens, writes and closes its files while
// the scan reads on). The scanning thread does everything anyone can see
// as it always did: it names the files on the console, takes the statistics
// in index order and writes the summary lines. What a background record
// could not open or write is reported later, when the scanning thread
// settles the records, in the order the one-thread writer reports it; the
// console's transcript is never handed to the system while one is unsettled
// (see Console::before_handover), so each error line still lands at the
// same place among the transcript's bytes.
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

// Memory for a background record's copy of the samples, kept from record
// to record and given back when it must grow or the record goes.
class SampleMemory {
 public:
  SampleMemory() = default;
  ~SampleMemory();
  SampleMemory(const SampleMemory&) = delete;
  SampleMemory& operator=(const SampleMemory&) = delete;

  // Room for `count` doubles in place of what it held: on huge pages with
  // `huge`, from the heap otherwise. False, holding nothing, when the
  // memory cannot be had.
  bool reserve(std::size_t count, bool huge);
  double* get() const noexcept { return data_; }

 private:
  void give_back() noexcept;
  double* data_ = nullptr;
  std::size_t mapped_count_ = 0;  // 0: from the heap
};

// Room for one line of the RMS or peak file: two numbers and at most four
// values with their separators.
inline constexpr std::size_t kSummaryLineChars =
    2 * kMaxLongChars + 4 * kMaxNumberChars + 32;

// Buffer of each file a background record opens: its pieces of a chunk are
// larger and go to the system directly; a small record's lines wait here
// until the file is closed.
inline constexpr std::size_t kRecordFileBuffer = std::size_t{1} << 16;

// One record's three channel files in the pipeline.
struct RecordJob {
  enum class Stage { kFree, kWriting, kDone };

  // Filled by the scanning thread before the record is submitted.
  std::string names[3];  // x, y, z
  std::int32_t block_number = 0;
  std::int32_t event_number = 0;
  std::int32_t n = 0;  // samples
  double means[3] = {0.0, 0.0, 0.0};
  Tier tier = Tier::kScalar;  // the run's formatting
  bool foreground = false;
  // Foreground: the run's channel files, opened by the scanning thread
  // (nullptr: a file that is not open). Background: set to `own` as the
  // pipeline opens them.
  OutputFile* files[3] = {nullptr, nullptr, nullptr};

  // Filled by the pipeline for a background record: each file's failure to
  // open, and its first failure to be written or closed, as errnos
  // (kSameFileAsInput for a name that leads to the input), 0 when none.
  int open_error[3] = {0, 0, 0};
  int write_error[3] = {0, 0, 0};
  // Set where a file that could not be written whole was removed.
  bool removed[3] = {false, false, false};

  // Filled by the scanning thread once it has the record's statistics: its
  // lines of the RMS and peak files, appended when the record is reported,
  // so that they reach those files only after its channel files are
  // complete (or removed).
  char summary_lines[2][kSummaryLineChars];
  std::size_t summary_lengths[2] = {0, 0};

  // The pipeline's, under its lock.
  Stage stage = Stage::kFree;
  std::uint64_t sequence = 0;  // submission order, for reporting in order
  const double* arrays[4] = {nullptr, nullptr, nullptr, nullptr};  // t x y z
  // A background record's copy of t, x, y and z, n each, one after the
  // other, with room for `capacity` samples each.
  SampleMemory samples;
  std::size_t capacity = 0;
  std::int32_t chunk_samples = 1;
  std::int64_t chunks = 0;       // at least one: a record of no line has one
  std::int64_t next_chunk = 0;   // the first not yet given a chunk slot
  std::int64_t next_append = 0;  // the first not yet appended
  bool appending = false;        // a thread is appending its chunks
  // A foreground record cut by an interruption: what is left of it is
  // neither formatted nor written.
  // Read by the threads formatting and appending without the lock.
  std::atomic<bool> cut{false};

  // A background record's files.
  OutputFile own[3] = {OutputFile(kRecordFileBuffer),
                       OutputFile(kRecordFileBuffer),
                       OutputFile(kRecordFileBuffer)};
};

// One chunk of a record: samples first..stop-1, formatted into the slot's
// own memory.
struct ChunkSlot {
  enum class Stage { kFree, kQueued, kFormatting, kFormatted };
  Stage stage = Stage::kFree;
  std::uint64_t sequence = 0;  // the order the chunks are taken in
  RecordJob* job = nullptr;
  std::int64_t index = 0;  // the chunk's place in its record
  std::int32_t first = 0;
  std::int32_t stop = 0;
  // Where the formatting stopped: stop, or the first sample whose lines did
  // not fit (the appender formats those).
  std::int32_t resume = 0;
  char* base[3] = {nullptr, nullptr, nullptr};
  char* out[3] = {nullptr, nullptr, nullptr};
  char time_text[kMaxNumberChars] = {};
};

class ChannelPipeline {
 public:
  // Background records in flight at most.
  static constexpr int kJobs = 4;
  // Chunk slots at most; a pipeline has two per thread that may format.
  static constexpr int kMaxSlots = 16;
  // Bytes of each channel's memory in a chunk slot at least, for a small
  // input (see buffer_for_input).
  static constexpr std::size_t kLeastChannelRoom = std::size_t{1} << 12;

  ChannelPipeline() = default;
  // Takes back its queued tasks and waits for those running; reports
  // nothing (the run reported what it settled).
  ~ChannelPipeline();
  ChannelPipeline(const ChannelPipeline&) = delete;
  ChannelPipeline& operator=(const ChannelPipeline&) = delete;

  // Starts on the first call, with `inputs` as the files no record may
  // write, `outputs` as where background records open their files,
  // `executor` as where the chunks are formatted and chunks of at most
  // `chunk_samples` samples, when the executor runs a helper and the memory
  // for the chunk slots can be had; returns whether it runs. Later calls
  // return the first call's outcome.
  bool start(const InputIdentities& inputs, OutputStorage& outputs,
             Executor* executor, std::int32_t chunk_samples);
  bool started() const noexcept { return started_; }
  // The records submitted in the background so far (the scanning thread's
  // count).
  std::uint64_t background_records() const noexcept {
    return background_records_;
  }

  // A background record to fill for the record of `block` and `event` with
  // room for n samples: one that is free, once earlier records are settled
  // or written here. A record still in flight for the same files is settled
  // first, so that files of one name are written in the order of their
  // records. Returns nullptr when memory for the copy of the samples cannot
  // be had: the record is then written in the foreground.
  RecordJob* next_job(RunState& state, std::int32_t block, std::int32_t event,
                      std::int32_t n);
  // The foreground record, after every background record is settled.
  RecordJob& foreground_job(RunState& state);
  // Hands a filled record over: a foreground record's chunks read the
  // store's arrays, a background record's a copy of its n samples, taken
  // here.
  void submit(const SampleStore& store, RecordJob& job);
  // Formats and writes the foreground record's chunks here and waits for
  // those other threads took. Returns false when an interruption cut it
  // (its files are left to the caller to remove).
  bool finish_foreground(RecordJob& job);
  // Writes or waits for every background record in flight and reports, in
  // submission order, what each could not open or write. Does nothing when
  // the pipeline never started.
  void settle(RunState& state);

 private:
  // The task on the executor: formats queued chunks, oldest first, and
  // appends those that come next, until none is queued.
  static void pump(void* self, int participant);
  // Gives free chunk slots to the chunks of the oldest records first.
  // Called with the lock held.
  void fill_slots();
  // Formats `slot` here, then appends what comes next unless another thread
  // is appending. Called with `lock` held; returns with it held.
  void format_here(ChunkSlot& slot, std::unique_lock<std::mutex>& lock);
  // Puts the chunk's lines from sample `from` on into the slot's memory,
  // as many as fit.
  void format(ChunkSlot& slot, std::int32_t from);
  // Appends `job`'s formatted chunks that come next, in order, unless
  // another thread is appending them: records go to different files, so
  // two threads may append two records at once. Called with `lock` held;
  // returns with it held.
  void append_ready(std::unique_lock<std::mutex>& lock, RecordJob& job);
  // Writes one chunk into its record's files, opening them before the
  // record's first chunk and closing them after its last for a background
  // record. Called with the lock not held.
  void append(ChunkSlot& slot);
  // Formats the oldest queued chunk here or, when none is queued, waits
  // until a chunk is appended. Called with `lock` held.
  void help_or_wait(std::unique_lock<std::mutex>& lock);
  // The queued chunk taken first, or nullptr. Called with the lock held.
  ChunkSlot* oldest_queued();
  // Reports the finished background records whose earlier records are all
  // reported, and frees them. Called with the lock held.
  void report_finished(RunState& state);
  bool any_in_flight() const;
  bool holds_chunks_of(const RecordJob& job) const;

  bool tried_ = false;
  bool started_ = false;
  std::uint64_t background_records_ = 0;
  InputIdentities inputs_;
  OutputStorage* outputs_ = nullptr;
  RecordJob jobs_[kJobs];
  RecordJob foreground_;
  std::int32_t chunk_samples_ = 1;
  std::size_t room_ = 0;  // bytes of each channel's memory in a chunk slot
  int slot_count_ = 0;
  ChunkSlot slots_[kMaxSlots];
  std::unique_ptr<char[]> memory_;
  Executor* executor_ = nullptr;
  int pump_count_ = 0;
  Task pumps_[Executor::kMaxWorkers];
  TaskGroup group_;

  std::mutex mutex_;
  std::condition_variable appended_;  // waiters for a chunk appended
  std::uint64_t next_job_sequence_ = 0;
  std::uint64_t next_report_ = 0;  // the job sequence to report next
  std::uint64_t next_chunk_sequence_ = 0;
};

// True when the record of n samples is written in the background: when
// the run may use threads and a second processor, its console hands over
// text only at prompts and errors (a terminal shows every message at once,
// so a later error line could not take its place among them), it draws no
// pictures, the record is small enough to finish within a moment of an
// interruption (a record handed over is always finished), no interruption
// is pending, and some thread of the process's executor is taking tasks.
bool writes_in_background(RunState& state, std::int32_t n);

// True when the run's records go through the pipeline at all: when it may
// use threads and the pipeline could start. Starts it.
bool uses_channel_pipeline(RunState& state);

// Settles the background records: their files are complete and their
// failures reported when this returns.
void settle_channel_files(RunState& state);

}  // namespace varnex
