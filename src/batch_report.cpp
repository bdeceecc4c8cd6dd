/*
 * Composes the text of the batch's result lines, closing line and status line, and decides when
 * the status line is drawn. counted, seconds_text and counts_text build the shared pieces each
 * line is assembled from. unit_for picks a decimal unit for sizes and rates. progress_text joins
 * share, rate, time left and exports done, and fit_to_width trims that text at a separator.
 * ProgressLine::update draws only after kFirstDraw since start and kRedrawInterval since the last
 * draw, and hands the trimmed text to StandardError.
 */
#include "batch_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace varnex {

namespace {

// "1 record" and "2 records"; `noun` is singular.
std::string counted(std::uint64_t n, std::string_view noun) {
  std::string text = std::to_string(n);
  text.append(" ").append(noun);
  // Every count but 1 takes the plural, zero included: "0 records".
  if (n != 1) text.push_back('s');
  return text;
}

std::string seconds_text(double seconds) {
  char buffer[40];
  // Two decimals: 0.5234 gives "0.52 s".
  std::snprintf(buffer, sizeof buffer, "%.2f s", seconds);
  return buffer;
}

// The counts both lines share, after the name or the batch size.
std::string counts_text(std::uint64_t written, std::uint64_t dropped,
                        std::uint64_t samples, double seconds) {
  return counted(written, "record") + " written, " +
         counted(dropped, "incomplete record") + " dropped, " +
         counted(samples, "sample") + ", " + seconds_text(seconds);
}

struct Unit {
  double size;
  const char* name;
};

Unit unit_for(double bytes) {
  // Decimal steps with >= thresholds: 1.5e6 bytes gives {1e6, "MB"}, shown as "1.5 MB"; 999 bytes
  // stays in B.
  if (bytes >= 1e9) return {1e9, "GB"};
  if (bytes >= 1e6) return {1e6, "MB"};
  if (bytes >= 1e3) return {1e3, "kB"};
  return {1, "B"};
}

}  // namespace

std::string export_result_line(const ExportResult& result) {
  // With nothing extra to tell, the line is counts_text's; otherwise the not-written and removed
  // parts go between the samples and the seconds.
  if (result.files_not_written == 0 && result.earlier_removed == 0) {
    return result.name + ": " +
           counts_text(result.records_written, result.records_dropped,
                       result.samples, result.seconds) +
           "\n";
  }
  std::string line = result.name + ": " +
                     counted(result.records_written, "record") + " written, " +
                     counted(result.records_dropped, "incomplete record") +
                     " dropped, " + counted(result.samples, "sample") + ", ";
  if (result.files_not_written != 0)
    line += counted(result.files_not_written, "file") + " not written, ";
  if (result.earlier_removed != 0)
    line += counted(result.earlier_removed, "earlier file") + " removed, ";
  return line + seconds_text(result.seconds) + "\n";
}

std::string batch_closing_line(const BatchTotals& totals) {
  std::string line = counted(totals.exports, "export") + ", " +
                     std::to_string(totals.complete) + " complete: ";
  // Skipped files only add a part before the seconds; complete exports are a bare number without a
  // noun.
  if (totals.skipped == 0) {
    return line +
           counts_text(totals.records_written, totals.records_dropped,
                       totals.samples, totals.seconds) +
           "\n";
  }
  return line + counted(totals.records_written, "record") + " written, " +
         counted(totals.records_dropped, "incomplete record") + " dropped, " +
         counted(totals.samples, "sample") + ", " +
         counted(totals.skipped, "other file") + " skipped, " +
         seconds_text(totals.seconds) + "\n";
}

std::string not_started_text(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 5;
  std::string text = counted(names.size(), "export") +
                     (names.size() == 1 ? " was" : " were") + " not started: ";
  for (std::size_t k = 0; k < names.size() && k < kNamed; ++k) {
    // " and " comes only before the very last name, so seven names give "a, b, c, d, e and 2
    // more".
    if (k > 0) text += k + 1 == names.size() ? " and " : ", ";
    text += names[k];
  }
  if (names.size() > kNamed)
    text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

namespace {

// "7 s", "1 min 07 s", "2 h 05 min": the time left, rounded up.
std::string time_left_text(double seconds) {
  // A day and more (a rate just begun) says as little as a week would.
  const double capped = std::min(std::ceil(seconds), 99.0 * 3600);
  // The 99-hour cap keeps the conversion in range; 67.2 s rounds up to 68 and prints "1 min 08 s
  // left".
  const auto whole = static_cast<unsigned long>(capped);
  char buffer[40];
  if (whole < 60) {
    std::snprintf(buffer, sizeof buffer, "%lu s left", whole);
  } else if (whole < 3600) {
    std::snprintf(buffer, sizeof buffer, "%lu min %02lu s left", whole / 60,
                  whole % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lu h %02lu min left", whole / 3600,
                  whole / 60 % 60);
  }
  return buffer;
}

}  // namespace

std::string progress_text(const Progress& progress, double bytes_per_second) {
  const Unit size = unit_for(static_cast<double>(progress.bytes));
  const Unit rate = unit_for(bytes_per_second);
  // Pipes add bytes read but nothing to the total, so read is clamped: the share stays at or below
  // 100% and bytes - read cannot wrap.
  const std::uint64_t read = std::min(progress.bytes_read, progress.bytes);
  // Whole per cent, rounded down: 100% only when every byte is read.
  const std::uint64_t percent =
      progress.bytes == 0 ? 0 : read * 100 / progress.bytes;
  char buffer[160];
  if (progress.bytes == 0) {
    // Only pipes, or files that are empty: no share to tell.
    const Unit got = unit_for(static_cast<double>(progress.bytes_read));
    // Below 1e3 bytes the exact count is printed, without a decimal.
    if (got.size == 1) {
      std::snprintf(buffer, sizeof buffer, "%llu B read",
                    static_cast<unsigned long long>(progress.bytes_read));
    } else {
      std::snprintf(buffer, sizeof buffer, "%.1f %s read",
                    static_cast<double>(progress.bytes_read) / got.size,
                    got.name);
    }
  } else if (size.size == 1) {
    std::snprintf(buffer, sizeof buffer, "%llu%% of %llu B",
                  static_cast<unsigned long long>(percent),
                  static_cast<unsigned long long>(progress.bytes));
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu%% of %.1f %s",
                  static_cast<unsigned long long>(percent),
                  static_cast<double>(progress.bytes) / size.size, size.name);
  }
  char rate_text[40];
  std::snprintf(rate_text, sizeof rate_text, "%.1f %s/s",
                bytes_per_second / rate.size, rate.name);
  std::string text = std::string(buffer) + ", " + rate_text;
  // A zero rate would divide by zero, and with nothing left there is no time to tell.
  if (bytes_per_second > 0 && read < progress.bytes) {
    text += ", " + time_left_text(static_cast<double>(progress.bytes - read) /
                                  bytes_per_second);
  }
  return text + ", " + std::to_string(progress.exports_done) + " of " +
         counted(progress.exports, "export") + " done";
}

std::string_view fit_to_width(std::string_view text, std::size_t columns) {
  if (text.size() <= columns) return text;
  // rfind from columns finds a ", " beginning at or before that offset, so the kept prefix is at
  // most columns bytes; with no separator there, the text is cut hard.
  const std::size_t cut = text.rfind(", ", columns);
  return text.substr(0, cut == std::string_view::npos ? columns : cut);
}

ProgressLine::ProgressLine(bool shown, Clock clock, Columns columns,
                           StandardError& errors)
    : shown_(shown),
      clock_(std::move(clock)),
      columns_(std::move(columns)),
      errors_(errors),
      start_(clock_()),
      last_draw_(start_) {}

void ProgressLine::update(const Progress& progress) {
  if (!shown_) return;
  const auto now = clock_();
  // Nothing is drawn in the batch's first second, which also keeps seconds above zero for the rate
  // below.
  if (now - start_ < kFirstDraw) return;
  // last_draw_ starts at start_, so the first draw is held by kFirstDraw.
  if (now - last_draw_ < kRedrawInterval) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The rate is the average since the batch began, not the latest interval.
  const std::string text = progress_text(
      progress, static_cast<double>(progress.bytes_read) / seconds);
  // An unknown width becomes kDefaultColumns, so the columns - 1 below never wraps below zero.
  unsigned columns = columns_();
  if (columns == 0) columns = kDefaultColumns;
  // One column is left free: a console that wraps as soon as the last
  // column is written would otherwise start a new row.
  errors_.show_status(fit_to_width(text, columns - 1));
  // last_draw_ moves on only after an actual draw, so calls that were held back do not delay the
  // next one.
  last_draw_ = now;
}

void ProgressLine::clear() {
  // Nothing was drawn when not shown, so there is nothing to take off.
  if (shown_) errors_.clear_status();
}

}  // namespace varnex
