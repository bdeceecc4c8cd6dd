#include "sample_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "memory_budget.hpp"
#include "number_parse.hpp"
#include "process.hpp"
#include "run_state.hpp"

namespace varnex {

namespace {

// The slots each array is reserved with: its capacity and the spare ones.
std::size_t reserved_slots(std::size_t capacity) {
  return capacity + SampleStore::spare_slots(capacity);
}

// Gives back arrays reserved at `capacity` slots; null ones are skipped.
void release_arrays(double* (&arrays)[4], std::size_t capacity) {
  for (double*& a : arrays) {
    release_doubles(a, reserved_slots(capacity));
    a = nullptr;
  }
}

// The bytes of all four arrays reserved at `capacity` slots.
std::uint64_t arrays_bytes(std::size_t capacity) {
  return 4 * static_cast<std::uint64_t>(reserved_slots(capacity)) *
         sizeof(double);
}

// Reserves all four arrays at `capacity` slots, or none of them.
bool reserve_arrays(double* (&arrays)[4], std::size_t capacity) {
  // On huge pages up to the capacity: a long record's store takes one page
  // fault per 2 MiB instead of one per 4 KiB, whichever thread faults it in
  // (on a virtual machine we measured, small pages made the parser's stores
  // much slower even where a worker had faulted them in ahead). The spare
  // slots past it stay on small pages: a worker's rows touch only the first
  // of them.
  const std::size_t slots = reserved_slots(capacity);
  for (double*& a : arrays) a = reserve_zeroed_doubles(slots, capacity);
  if (arrays[0] && arrays[1] && arrays[2] && arrays[3]) return true;
  release_arrays(arrays, capacity);
  return false;
}

}  // namespace

void SampleStore::reserve(std::size_t rows) {
  rows_wanted_ = rows;
  if (capacity_ > 0) return;
  const std::size_t wanted = std::clamp(rows, std::size_t{1}, kStoreCapacity);
  // Counted in the batch's budget before it is taken: an export that would
  // pass it waits here for those started before it.
  if (budget != nullptr) budget->take(budget_holder, arrays_bytes(wanted));
  double* arrays[4] = {};
  std::size_t c = wanted;
  while (!reserve_arrays(arrays, c)) {
    // What the exports started earlier hold goes back when they end.
    if (c == wanted && budget != nullptr &&
        budget->wait_to_be_earliest(budget_holder))
      continue;
    if (c <= kMinStoreCapacity) {
      give_back(wanted);
      return;
    }
    c = std::max(c / 2, kMinStoreCapacity);
  }
  const std::size_t half = std::max(c / 2, kMinStoreCapacity);
  if (c < wanted && half < c) {
    release_arrays(arrays, c);
    c = half;
    if (!reserve_arrays(arrays, c)) {
      give_back(wanted);
      return;
    }
  }
  // What was counted and not taken goes back.
  if (c < wanted && budget != nullptr)
    budget->give_back(arrays_bytes(wanted) - arrays_bytes(c));
  t = arrays[0];
  x = arrays[1];
  y = arrays[2];
  z = arrays[3];
  capacity_ = c;
}

SampleStore::~SampleStore() {
  double* arrays[4] = {t, x, y, z};
  release_arrays(arrays, capacity_);
  if (capacity_ > 0) give_back(capacity_);
}

void SampleStore::give_back(std::size_t capacity) {
  if (budget != nullptr) budget->give_back(arrays_bytes(capacity));
}

bool SampleStore::grow(std::size_t index) {
  // Doubling keeps the copies rare (all of them together copy less than
  // the final arrays hold), but never past the rows the record may keep:
  // so the memory taken follows the rows that arrived, within a factor of
  // two, whatever count the record announced. When the new arrays do not
  // fit beside the current ones, the least growth that holds `index` is
  // tried.
  const std::size_t least = (index / kMinStoreCapacity + 1) * kMinStoreCapacity;
  std::size_t wanted = capacity_ == 0 ? kStoreCapacity : capacity_;
  while (wanted <= index && wanted <= SIZE_MAX / 4) wanted *= 2;
  if (index < rows_wanted_) wanted = std::min(wanted, rows_wanted_);
  if (wanted <= index) return false;
  // The new arrays are counted beside the old ones until those go back.
  if (budget != nullptr) budget->take(budget_holder, arrays_bytes(wanted));
  double* arrays[4] = {};
  bool fits = reserve_arrays(arrays, wanted);
  // What the exports started earlier hold goes back when they end.
  if (!fits && budget != nullptr && budget->wait_to_be_earliest(budget_holder))
    fits = reserve_arrays(arrays, wanted);
  if (!fits) {
    if (least >= wanted || !reserve_arrays(arrays, least)) {
      give_back(wanted);
      return false;
    }
    give_back(wanted);
    if (budget != nullptr) budget->take(budget_holder, arrays_bytes(least));
    wanted = least;
  }
  double** mine[4] = {&t, &x, &y, &z};
  for (int k = 0; k < 4; ++k) {
    if (capacity_ > 0) {
      std::memcpy(arrays[k], *mine[k], capacity_ * sizeof(double));
    }
    release_doubles(*mine[k], reserved_slots(capacity_));
    *mine[k] = arrays[k];
  }
  if (capacity_ > 0) give_back(capacity_);
  capacity_ = wanted;
  return true;
}

bool is_taken_row(std::string_view line) noexcept {
  // The recorder writes the time first as "d.dddddde-dd", so the marker of a
  // taken row is almost always at this fixed place; only other rows need
  // the search.
  if (line.size() > 9 && line[8] == 'e' && (line[9] == '-' || line[9] == '+'))
    return true;
  const char* p = line.data();
  const char* end = p + line.size();
  // Look at every 'e' once; the marker's second character decides.
  while (p + 1 < end) {
    const void* hit =
        std::memchr(p, 'e', static_cast<std::size_t>(end - p - 1));
    if (!hit) return false;
    p = static_cast<const char*>(hit);
    if (p[1] == '-' || p[1] == '+') return true;
    ++p;
  }
  return false;
}

namespace {

// Reads a taken row's "%lf,%lf,%lf,%lf" into t, cur_x, cur_y, cur_z,
// stopping at the first number or comma that does not match (the
// destinations after it keep what they held), and scales the three channel
// values.
inline void read_row(RunState& state, std::string_view line, double& t) {
  ScratchSample& s = state.scratch;
  const char* p = line.data();
  const char* const end = p + line.size();
  // Each number must be followed directly by a comma.
  const auto comma_then = [end](const char* q) -> const char* {
    return q && q != end && *q == ',' ? q + 1 : nullptr;
  };
  if ((p = comma_then(parse_row_number(p, end, &t))) &&
      (p = comma_then(parse_row_number(p, end, &s.cur_x))) &&
      (p = comma_then(parse_row_number(p, end, &s.cur_y)))) {
    parse_row_number(p, end, &s.cur_z);
  }
  const double scale = state.options.scale_factor;
  s.cur_x *= scale;
  s.cur_y *= scale;
  s.cur_z *= scale;
}

// The count after one more taken row. It stops at the top of the 32-bit
// range instead of wrapping; a record cannot complete there (its announced
// count was reached on the way, or is negative).
inline std::int32_t next_count(std::int32_t count) {
  return count < INT32_MAX ? count + 1 : count;
}

}  // namespace

bool parse_sample_line(RunState& state) {
  const std::string_view line = state.line_buffer;
  if (!is_taken_row(line)) return true;

  SampleStore& store = state.store;
  const std::size_t i = static_cast<std::size_t>(store.sample_count);
  if (!store.ensure_slot(i)) return false;

  read_row(state, line, store.t[i]);
  const ScratchSample& s = state.scratch;
  store.x[i] = s.cur_x;
  store.y[i] = s.cur_y;
  store.z[i] = s.cur_z;
  if (store.sums_reach(i)) {
    store.sums[0] += s.cur_x;
    store.sums[1] += s.cur_y;
    store.sums[2] += s.cur_z;
    store.summed = i + 1;
  }
  store.sample_count = next_count(store.sample_count);
  return true;
}

std::size_t take_recorder_rows(RunState& state, std::string_view text,
                               std::int32_t max_rows) {
  SampleStore& store = state.store;
  const auto i = static_cast<std::size_t>(store.sample_count);
  const std::size_t stop = std::min(
      i + static_cast<std::size_t>(std::max(max_rows, 0)), store.capacity());
  const char* const start = text.data();
  const char* p = start;
  const RowSlots to{store.t + i, store.x + i, store.y + i, store.z + i};
  const std::size_t room = stop > i ? stop - i : 0;
  const double scale = state.options.scale_factor;
  std::size_t taken = 0;
  if (store.sums_reach(i)) {
    taken = parse_recorder_rows(state.mode.tier, p, start + text.size(), to,
                                room, scale, store.sums);
    store.summed = i + taken;
  } else {
    taken = parse_recorder_rows(state.mode.tier, p, start + text.size(), to,
                                room, scale);
  }
  if (taken > 0) {
    const std::size_t last = i + taken - 1;
    state.scratch = {store.x[last], store.y[last], store.z[last]};
    store.sample_count = static_cast<std::int32_t>(last + 1);
  }
  return static_cast<std::size_t>(p - start);
}

void pass_sample_line(RunState& state) {
  const std::string_view line = state.line_buffer;
  if (!is_taken_row(line)) return;
  double t = 0.0;  // a time that is not kept
  read_row(state, line, t);
  state.store.sample_count = next_count(state.store.sample_count);
}

}  // namespace varnex
