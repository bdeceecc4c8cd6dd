// The sample store and the data-row parser: one record's samples in four
// parallel arrays, filled one taken row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnex {

struct RunState;
class MemoryBudget;

// Slots reserved for each array's rows when the scan first needs them (with
// a sixteenth more past them: SampleStore::spare_slots), fewer for an input
// that cannot hold as many rows.
inline constexpr std::size_t kStoreCapacity = 4'100'000;
// The smallest reservation the store takes when an address-space limit
// leaves no room for kStoreCapacity (2 MiB per array), and its unit of
// growth when doubling does not fit.
inline constexpr std::size_t kMinStoreCapacity = std::size_t{1} << 18;

// Four parallel arrays t, x, y, z. They are reserved once, when the first
// data section begins, at kStoreCapacity slots (fewer for a small input, and
// less under an address-space limit), zero-filled, and never cleared; the
// operating system commits their pages only as rows reach them, so a small
// export costs little memory, and on a single processor a large record fills
// them in huge pages where the system has them. A record with more rows than
// the reservation grows all four arrays, keeping what they hold, so no row is
// ever written outside them.
class SampleStore {
 public:
  // Reserves nothing yet: see reserve. A store never reserved reserves
  // kStoreCapacity slots for its first row.
  SampleStore() = default;
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // In a batch, the budget the arrays are counted in, and this export's
  // place in it; outside one, none.
  MemoryBudget* budget = nullptr;
  std::size_t budget_holder = 0;

  double* t = nullptr;
  double* x = nullptr;
  double* y = nullptr;
  double* z = nullptr;
  // Rows taken since the scanner last set it to 0: the next slot to fill.
  // It stops at INT32_MAX instead of wrapping.
  std::int32_t sample_count = 0;

  // Each channel's sum of the slots below `summed`, added in ascending index
  // order as the rows are stored, so that a long record's means need no
  // pass of their own: the sums are the doubles a pass from slot 0 would
  // give. A row stored below `summed` (a new record's first) starts them
  // again; one stored past it leaves them behind, for the means' pass to
  // go on from.
  double sums[3] = {0.0, 0.0, 0.0};
  std::size_t summed = 0;
  // A row is about to be stored in slot i: the sums start again when the
  // slot lies below them. True when the row's values are to be added.
  bool sums_reach(std::size_t i) noexcept {
    if (i < summed) {
      summed = 0;
      sums[0] = sums[1] = sums[2] = 0.0;
    }
    return i == summed;
  }

  std::size_t capacity() const noexcept { return capacity_; }
  // Slots past the capacity, reserved with the arrays for a worker that
  // takes a long record's later rows ahead: it stores them a little past
  // the slots the scanner can reach, so that a record that fills the store
  // would otherwise leave its last rows to the scanner. They move down
  // below the capacity before they count; no kept row is stored there.
  std::size_t spare_slots() const noexcept { return spare_slots(capacity_); }
  static constexpr std::size_t spare_slots(std::size_t capacity) noexcept {
    return capacity / 16;
  }
  // Makes slot `index` exist. Returns false only when memory is exhausted.
  bool ensure_slot(std::size_t index) {
    return index < capacity_ || grow(index);
  }
  // Reserves the arrays for records of at most `rows` rows, unless they are
  // reserved already: min(rows, kStoreCapacity) slots. Called again for
  // each record, it notes the rows the record may keep, so that a store
  // too small for them, growing by doublings as the rows arrive, stops at
  // them. Under an
  // address-space limit (ulimit -v) that may not fit; the store then halves
  // the reservation until one fits (down to kMinStoreCapacity) and takes
  // half of that one, leaving the rest of the limit to the program's other
  // buffers and to growth. Without memory the store stays empty; the first
  // row kept then tries to grow it and reports the failure.
  void reserve(std::size_t rows);

 private:
  bool grow(std::size_t index);
  // Gives the bytes of arrays of `capacity` slots back to the budget.
  void give_back(std::size_t capacity);
  std::size_t capacity_ = 0;
  // The rows the current record may keep, as the last reserve was told.
  std::size_t rows_wanted_ = 0;
};

// The parser's channel targets and the writer's working values, shared on
// purpose: a row that lacks a channel stores what the other left here.
struct ScratchSample {
  double cur_x = 0.0;
  double cur_y = 0.0;
  double cur_z = 0.0;
};

// True when the line holds "e-" or "e+": only such a row stores a sample.
bool is_taken_row(std::string_view line) noexcept;

// Takes one data row from state.line_buffer: when it is a taken row, reads
// "%lf,%lf,%lf,%lf" into t[i], cur_x, cur_y, cur_z (stopping at the first
// number or comma that does not match), scales the three channel values and
// stores them in slot i = sample_count, which then advances by one.
// Returns false only when the store could not grow (out of memory); the row
// is then not read at all.
bool parse_sample_line(RunState& state);

// Takes rows of the recorder's own shape (see parse_recorder_row) straight
// from `text`, the input's buffered lines, into slots sample_count onwards,
// as parse_sample_line would take them one by one: at most max_rows of
// them, and none past the store's capacity, where parse_sample_line takes
// over. Stops before the first row
// of any other shape. Returns the bytes taken, whole lines only.
std::size_t take_recorder_rows(RunState& state, std::string_view text,
                               std::int32_t max_rows);

// Takes a data row that is not kept: when it is a taken row, reads it into
// cur_x, cur_y and cur_z as parse_sample_line does (later rows and records
// rely on them) and counts it, but stores nothing. The scanner uses it for
// the rows of a record that can no longer complete, so that such a record
// costs no memory however long it is.
void pass_sample_line(RunState& state);

}  // namespace varnex
