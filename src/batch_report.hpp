// What the command line tells while a batch runs: one line per finished
// export, a closing line for the batch, and a status line redrawn on a
// terminal. The texts are pure functions; ProgressLine decides when the
// status line is drawn and hands it to the batch's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "standard_error.hpp"

namespace varnex {

struct ExportResult {
  std::string name;  // as given
  std::uint64_t records_written = 0;
  std::uint64_t records_dropped = 0;  // incomplete records, not written
  std::uint64_t samples = 0;          // sample rows written
  double seconds = 0;
  // Channel files and pictures that could not be written whole (removed).
  std::uint64_t files_not_written = 0;
  // Files of an earlier run's set on the same prefix removed at the start.
  std::uint64_t earlier_removed = 0;
};

// "data/run1.txt: 12 records written, 1 incomplete record dropped,
//  48000 samples, 0.52 s\n" (one line); when files could not be written,
//  "..., 48000 samples, 3 files not written, 0.52 s\n"; when files of an
//  earlier run were removed, "..., 48000 samples, 5 earlier files removed,
//  0.52 s\n".
std::string export_result_line(const ExportResult& result);

struct BatchTotals {
  std::uint64_t exports = 0;
  std::uint64_t complete = 0;  // converted whole
  std::uint64_t records_written = 0;
  std::uint64_t records_dropped = 0;
  std::uint64_t samples = 0;
  double seconds = 0;
  std::uint64_t skipped = 0;  // files in folders given that are not exports
};

// "4 exports, 3 complete: 36 records written, 0 incomplete records
//  dropped, 144000 samples, 1.53 s\n" (one line); with files skipped,
//  "..., 144000 samples, 2 other files skipped, 1.53 s\n".
std::string batch_closing_line(const BatchTotals& totals);

// After an interruption, the exports of the batch that were never started:
// "7 exports were not started: a.txt, b.txt, c.txt, d.txt, e.txt and 2
//  more" (one line, without the program's name and line end). `names` are
// all of them, in batch order; the first five are named.
std::string not_started_text(const std::vector<std::string>& names);

struct Progress {
  std::uint64_t exports_done = 0;
  std::uint64_t exports = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes = 0;  // of all exports
};

// "15% of 800.0 MB, 95.3 MB/s, 1 min 07 s left, 2 of 5 exports done",
// without a line end: the share of the bytes read, the rate, the time left
// at that rate (left out while nothing has been read yet) and the exports
// done. The total takes the unit that suits it, the rate its own. Standard
// input and pipes have no size: their bytes count as read but add nothing
// to the total, so the share never goes past 100%; with no size at all the
// first part is the bytes read ("1.5 MB read").
std::string progress_text(const Progress& progress, double bytes_per_second);

// `text` cut to at most `columns` bytes (the texts here are ASCII): whole
// ", "-separated parts are left out from the end, so the first parts,
// which matter most, stay whole; a first part longer than `columns` is cut.
std::string_view fit_to_width(std::string_view text, std::size_t columns);

// The status line on standard error: drawn only on a terminal (and not at
// all with --quiet), only once the batch has run for a second, at most ten
// times a second, cut to the terminal's width so that it never wraps, and
// erased at the end so that nothing of it stays between the result lines.
// It is drawn through the batch's StandardError, which takes it off the
// screen before any message line.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The terminal's width in columns, asked at each draw (a window may be
  // resized); 0 when unknown.
  using Columns = std::function<unsigned()>;

  static constexpr std::chrono::milliseconds kFirstDraw{1000};
  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  // The width taken when the terminal does not tell its own.
  static constexpr unsigned kDefaultColumns = 80;

  // The batch starts now, by `clock`. `shown` is false off a terminal and
  // with --quiet: nothing is drawn then.
  ProgressLine(bool shown, Clock clock, Columns columns, StandardError& errors);

  // Draws the status for `progress` if a draw is due.
  void update(const Progress& progress);
  // Takes the line off the screen before other text is printed; the next
  // update draws it again if one is due.
  void clear();

 private:
  bool shown_;
  Clock clock_;
  Columns columns_;
  StandardError& errors_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace varnex
