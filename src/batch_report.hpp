// What the command line tells while a batch runs: one line per finished
// export, a closing line for the batch, and a status line redrawn on a
// terminal. The texts are pure functions; ProgressLine decides when the
// status line is drawn and hands the bytes to a sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// "2 of 5 exports, 120.5 of 800.0 MB, 95.3 MB/s", without a line end. The
// sizes take the unit that suits the total, the rate its own.
std::string progress_text(const Progress& progress, double bytes_per_second);

// The status line on standard error: drawn only on a terminal, only once
// the batch has run for a second, at most ten times a second, and erased at
// the end so that nothing of it stays between the result lines. It is
// redrawn in place with a carriage return and blanks over a longer earlier
// text, which every console understands.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(std::string_view)>;

  static constexpr std::chrono::milliseconds kFirstDraw{1000};
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // The batch starts now, by `clock`.
  ProgressLine(bool on_terminal, Clock clock, Sink sink);

  // Draws the status for `progress` if a draw is due.
  void update(const Progress& progress);
  // Takes the line off the screen before other text is printed; the next
  // update draws it again if one is due.
  void clear();

 private:
  bool on_terminal_;
  Clock clock_;
  Sink sink_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  std::size_t shown_ = 0;  // length of the text on the screen, 0 when none
};

}  // namespace varnex
