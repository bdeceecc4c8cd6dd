#include "rows_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "file_system.hpp"
#include "input_file.hpp"
#include "number_parse.hpp"
#include "page_prefault.hpp"
#include "process.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"

namespace varnex {

namespace {

// The worker's share of the data section, in parts of 1024 of its estimated
// length. It first faults in the store's slots for the scanner's share, so
// it takes rather less than half.
constexpr std::uint64_t kWorkerShare = 300;

// Slots the worker faults in at a time ahead of the rows it takes.
constexpr std::size_t kPrefaultSlots = std::size_t{1} << 16;

// The fewest bytes a row of the recorder's shape takes: four numbers of
// twelve characters, three commas and a line feed.
constexpr std::uint64_t kShortestRow = 52;

// Faults in the slots from..to-1 of the four arrays, a share at a time
// while the job runs.
void fault_in(RowsAheadJob& job, std::size_t from, std::size_t to) {
  while (from < to && !job.stop.load(std::memory_order_relaxed)) {
    const std::size_t next = std::min(to, from + kPrefaultSlots);
    for (double* a : job.arrays) prefault_doubles(a + from, next - from);
    from = next;
  }
}

// Takes rows of the recorder's shape from job.meet on into the slots from
// `first` on, as take_recorder_rows would take them there, until a line of
// any other kind, the end of what can be read, the announced count, or a
// stop. Leaves the rows taken and the offset past them in the job.
void take_rows(RowsAheadJob& job) {
  const auto first = static_cast<std::size_t>(job.first);
  const std::size_t stop = job.stop_slot;
  std::size_t i = first;
  std::size_t present = i;
  char* const data = job.buffer;
  std::size_t have = 0;         // bytes in the buffer
  std::uint64_t at = job.meet;  // the file offset of data[0]
  bool more = true;             // the file may hold more bytes
  while (more && i < stop && !job.stop.load(std::memory_order_relaxed)) {
    const long got =
        read_some_at(job.fd, data + have, job.buffer_bytes - have, at + have);
    if (got <= 0) {
      more = false;
    } else {
      have += static_cast<std::size_t>(got);
    }
    const char* p = data;
    const char* const end = data + have;
    // The rows of the buffer, the slots faulted in a share ahead of them;
    // t's too below the announced count, where the times land when the
    // rows move down, so that the move does not wait for pages (faulting
    // in leaves the times as they are).
    for (bool cut = false; i < stop && !cut;) {
      if (i >= present) {
        present = std::min(stop, i + kPrefaultSlots);
        for (int k = 1; k < 4; ++k)
          prefault_doubles(job.arrays[k] + i, present - i);
        if (i < job.count_end)
          prefault_doubles(job.arrays[0] + i,
                           std::min(present, job.count_end) - i);
      }
      const std::size_t room = present - i;
      const std::size_t taken =
          parse_recorder_rows(job.tier, p, end,
                              {job.times + (i - first), job.arrays[1] + i,
                               job.arrays[2] + i, job.arrays[3] + i},
                              room, job.scale);
      i += taken;
      cut = taken < room;
    }
    const auto used = static_cast<std::size_t>(p - data);
    const std::size_t rest = have - used;
    // A whole line that is not a row, or a piece too long for one, ends
    // the rows; a row cut by the buffer's end is read whole next time.
    if (i < stop &&
        (std::memchr(p, '\n', rest) != nullptr || rest >= kLineLimit - 1)) {
      at += used;
      break;
    }
    std::memmove(data, p, rest);
    have = rest;
    at += used;
  }
  job.rows = static_cast<std::int32_t>(i - first);
  job.end = at;
}

void rows_ahead_task(void* arg, int participant) {
  if (participant != 1) return;  // one worker takes them
  RowsAheadJob& job = *static_cast<RowsAheadJob*>(arg);
  // Begun only once the scanner arrived (the executor's workers were busy
  // elsewhere until then): the scanner reads on by itself.
  if (job.stop.load(std::memory_order_relaxed)) return;
  // The scanner's slots first, so that it does not wait for pages.
  fault_in(job, static_cast<std::size_t>(job.count_at_start),
           static_cast<std::size_t>(job.first));
  take_rows(job);
}

// The worker's rows moving down behind the scanner's: slots from..from+rows-1
// of x, y and z to slots to.. (to <= from), and the worker's times into t
// from slot `to` on. The channels are one piece and the times another, for
// two participants.
struct MoveDown {
  double* x = nullptr;
  double* y = nullptr;
  double* z = nullptr;
  double* t = nullptr;
  const double* times = nullptr;
  std::size_t to = 0;
  std::size_t from = 0;
  std::size_t rows = 0;
  // With `summing`, each channel's values are added to its sum, in order.
  bool summing = false;
  double sums[3] = {0.0, 0.0, 0.0};
  int participants = 1;
};

// Moves the three channels down. Going up from the lowest slot, every slot
// is read before a move writes it. The three sums are three chains of
// additions in one loop, where they overlap: the loop keeps up with the
// memory instead of waiting for one chain's additions at a time.
void move_channels_down(MoveDown& m) {
  if (!m.summing) {
    if (m.to == m.from) return;
    for (double* a : {m.x, m.y, m.z})
      std::memmove(a + m.to, a + m.from, m.rows * sizeof(double));
    return;
  }
  double sx = m.sums[0], sy = m.sums[1], sz = m.sums[2];
  for (std::size_t k = 0; k < m.rows; ++k) {
    const double x = m.x[m.from + k];
    const double y = m.y[m.from + k];
    const double z = m.z[m.from + k];
    m.x[m.to + k] = x;
    m.y[m.to + k] = y;
    m.z[m.to + k] = z;
    sx += x;
    sy += y;
    sz += z;
  }
  m.sums[0] = sx;
  m.sums[1] = sy;
  m.sums[2] = sz;
}

// The channels go to participant 0, the times to the next one (to 0 as
// well when it is alone).
void move_down_task(void* arg, int participant) {
  MoveDown& m = *static_cast<MoveDown*>(arg);
  if (participant == 0) move_channels_down(m);
  if (participant == (m.participants > 1 ? 1 : 0))
    std::memcpy(m.t + m.to, m.times, m.rows * sizeof(double));
}

// The offset of the first line start at or after `from` (the byte after a
// line feed at from - 1 or later), read from the file into `buffer` of
// `size` bytes; 0 when none lies within a few kilobytes.
std::uint64_t line_start_from(int fd, std::uint64_t from, char* buffer,
                              std::size_t size) {
  constexpr std::size_t kLook = 4096;
  const long got = read_some_at(fd, buffer, std::min(kLook, size), from - 1);
  if (got <= 0) return 0;
  const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(got));
  if (nl == nullptr) return 0;
  return from +
         static_cast<std::uint64_t>(static_cast<const char*>(nl) - buffer);
}

}  // namespace

void begin_rows_ahead(RunState& state, RowsAhead& ahead) {
  ahead.active = false;
  const std::int32_t announced = state.header.samples_announced;
  SampleStore& store = state.store;
  ParallelWork& threads = state.parallel_work;
  InputFile& input = state.input_file;
  // Rows are taken ahead only where they are taken in bulk at all.
  if (!state.mode.rows_in_bulk || announced < threads.ahead_min_samples ||
      announced <= 0 || !input.identity().regular ||
      interruption_signal() != 0) {
    return;
  }
  // The section's length, estimated from its first row's.
  const std::string_view text = input.buffered_text();
  const std::size_t row_end = text.find('\n');
  if (row_end == std::string_view::npos || row_end + 1 >= kLineLimit) return;
  const std::uint64_t start = input.offset();
  const std::uint64_t length =
      static_cast<std::uint64_t>(announced) * (row_end + 1);
  const std::uint64_t guess = start + length - length / 1024 * kWorkerShare;
  if (guess <= start || guess >= input.identity().size) return;
  if (threads.start_workers(state.executor.get()) == 0) return;
  WorkerPool& pool = threads.pool;

  RowsAheadJob& job = ahead.job;
  job.fd = input.descriptor();
  job.buffer = pool.scratch(1);
  job.buffer_bytes = pool.scratch_bytes();
  // The worker's buffer is free while no task runs.
  pool.wait();
  job.meet = line_start_from(job.fd, guess, job.buffer, job.buffer_bytes);
  if (job.meet == 0) return;
  // Rows of the recorder's shape take kShortestRow bytes or more, so the
  // scanner arrives at `meet` with at most this many rows unless shorter
  // lines are taken; it stops short of `first` in any case.
  const std::uint64_t first = static_cast<std::uint64_t>(store.sample_count) +
                              (job.meet - start) / kShortestRow + 1;
  const std::size_t capacity = store.capacity();
  if (first >= capacity || first >= static_cast<std::uint64_t>(announced))
    return;
  // A record that fits the store lets the worker use the spare slots past
  // its capacity: its rows end below the announced count once they have
  // moved down. A larger one grows the store later, which keeps only the
  // slots below the capacity.
  const std::size_t slots_end = static_cast<std::size_t>(announced) <= capacity
                                    ? capacity + store.spare_slots()
                                    : capacity;
  // The worker's rows cannot outnumber the shortest rows the rest of the
  // file could hold.
  const auto most_rows = static_cast<std::size_t>(std::min<std::uint64_t>(
      {slots_end - first,
       static_cast<std::uint64_t>(announced - store.sample_count),
       (input.identity().size - job.meet) / kShortestRow + 1}));
  ahead.times.reset(new (std::nothrow) double[most_rows]);
  if (!ahead.times) return;
  job.times = ahead.times.get();
  job.first = static_cast<std::int32_t>(first);
  job.stop_slot = static_cast<std::size_t>(first) + most_rows;
  job.count_end = static_cast<std::size_t>(announced);
  job.count_at_start = store.sample_count;
  job.scale = state.options.scale_factor;
  job.tier = state.mode.tier;
  job.arrays[0] = store.t;
  job.arrays[1] = store.x;
  job.arrays[2] = store.y;
  job.arrays[3] = store.z;
  job.stop.store(false, std::memory_order_relaxed);
  job.rows = 0;
  job.end = 0;
  pool.launch(rows_ahead_task, &job);
  ahead.active = true;
}

void meet_rows_ahead(RunState& state, RowsAhead& ahead) {
  if (!ahead.active) return;
  // An interrupted run does not wait for the worker to finish its share.
  if (interruption_signal() != 0) {
    end_rows_ahead(state, ahead);
    return;
  }
  // A worker that is still at it stops at the end of its block: the rows
  // it has taken by then end at a line start (job.end), from where the
  // scanner reads on, rather than waiting for the rest. Where the system
  // was slow to hand the worker its pages, that wait took up to 110 ms.
  if (!state.parallel_work.ahead_waits_for_all)
    ahead.job.stop.store(true, std::memory_order_relaxed);
  state.parallel_work.pool.wait();
  ahead.active = false;
  SampleStore& store = state.store;
  const RowsAheadJob& job = ahead.job;
  const std::int32_t here = store.sample_count;
  // Rows past the announced count would have ended the record among them.
  // Below it they also lie below the capacity once moved down; the test of
  // that keeps a slot past the capacity from ever counting.
  if (job.rows <= 0 || here > job.first ||
      job.rows > state.header.samples_announced - here ||
      static_cast<std::size_t>(here) + static_cast<std::size_t>(job.rows) >
          store.capacity()) {
    return;
  }
  if (state.input_file.skip_to(job.end) != 0) return;
  // The worker's rows move down to follow the scanner's: the channels here,
  // each value added to its channel's sum on the way when the sums have
  // reached the scanner's last row, and the times on the worker meanwhile.
  const auto to = static_cast<std::size_t>(here);
  const auto rows = static_cast<std::size_t>(job.rows);
  MoveDown move;
  move.x = store.x;
  move.y = store.y;
  move.z = store.z;
  move.t = store.t;
  move.times = job.times;
  move.to = to;
  move.from = static_cast<std::size_t>(job.first);
  move.rows = rows;
  move.summing = store.sums_reach(to);
  for (int k = 0; k < 3; ++k) move.sums[k] = store.sums[k];
  WorkerPool& pool = state.parallel_work.pool;
  move.participants = pool.workers() + 1;
  pool.launch(move_down_task, &move);
  move_down_task(&move, 0);
  pool.wait();
  if (move.summing) {
    for (int k = 0; k < 3; ++k) store.sums[k] = move.sums[k];
    store.summed = to + rows;
  }
  const std::size_t last = to + rows - 1;
  store.sample_count = here + job.rows;
  state.parallel_work.rows_taken_ahead += rows;
  state.scratch = {store.x[last], store.y[last], store.z[last]};
}

void end_rows_ahead(RunState& state, RowsAhead& ahead) {
  if (!ahead.active) return;
  ahead.job.stop.store(true, std::memory_order_relaxed);
  state.parallel_work.pool.wait();
  ahead.active = false;
}

}  // namespace varnex
