// Record pictures: a min/max envelope of each channel gathered while the
// record is written, one SVG page per record drawn from the three envelopes,
// and one summary page per export with every record's rms and peak.
//
// The envelope sees exactly the samples written to a channel file, in the
// order they are written. Its columns split those samples by their order,
// not by their time, so times that fall back cannot break the picture; the
// time axis is labelled from the times the columns recorded.
//
// The SVG is plain SVG 1.1 text built here (no library): valid XML, generic
// font families only, numbers written with std::to_chars so that no locale
// can change them.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

// Pixel columns of a record's plotting area; each column draws an equal share
// of the record's written samples.
inline constexpr std::int32_t kPlotColumns = 1200;

// A record of at most this many written samples keeps the samples
// themselves and is drawn as a polyline through them: up to two samples per
// pixel column, where a line through the points shows as much as an
// envelope would and reads better. Longer records are drawn as envelopes.
inline constexpr std::int64_t kPlotPointLimit = 2 * kPlotColumns;

// One channel's picture data for one record. Storage for the columns and the
// points is allocated once, by the constructor; start() and add() never
// allocate, so one envelope serves every record of a run.
class PlotEnvelope {
 public:
  PlotEnvelope();
  PlotEnvelope(const PlotEnvelope&) = delete;
  PlotEnvelope& operator=(const PlotEnvelope&) = delete;

  // Prepares for a record that will write `written` samples (counted by the
  // caller beforehand: the samples whose time advances). Forgets the
  // previous record.
  void start(std::int64_t written) noexcept;

  // One written sample, in writing order. Infinite and NaN values are
  // counted and left out of the picture. Samples beyond the count given to
  // start() join the last column, so a miscount shows but cannot overrun.
  //
  // The common case (a sample inside the current column) keeps the column's
  // running min and max in two members and is a handful of instructions;
  // the first sample of each column and every sample of a short record take
  // the out-of-line path.
  void add(double time, double value) noexcept {
    if (added_ == next_stop_) {
      add_first_of_column(time, value);
      return;
    }
    add_to_column(time, value);
  }

  // What start() was told.
  std::int64_t expected() const noexcept { return expected_; }
  // Samples given to add() since start().
  std::int64_t added() const noexcept { return added_; }
  // Infinite and NaN values among them.
  std::int64_t non_finite() const noexcept { return non_finite_; }
  // The time of the last sample added (NaN before the first).
  double last_time() const noexcept { return last_time_; }

  // True when the record keeps its samples as points (at most
  // kPlotPointLimit written), false when it keeps column envelopes.
  bool keeps_points() const noexcept { return keep_points_; }

  // Points mode: the samples in order, non-finite values included (a
  // miscounted record keeps its first kPlotPointLimit).
  std::int64_t point_count() const noexcept {
    if (!keep_points_) return 0;
    return added_ < kPlotPointLimit ? added_ : kPlotPointLimit;
  }
  double point_time(std::int64_t i) const noexcept { return time_[i]; }
  double point_value(std::int64_t i) const noexcept { return min_[i]; }

  // Envelope mode: kPlotColumns columns. Column c holds the samples of order
  // k (0-based) with k * kPlotColumns / expected() == c, rounded down.
  // column_time is the time of the column's first sample (NaN if the column
  // got none); a column without finite values has min > max.
  std::int32_t column_count() const noexcept {
    return keep_points_ ? 0 : kPlotColumns;
  }
  double column_min(std::int32_t c) const noexcept {
    return c == column_ ? lo_ : min_[c];
  }
  double column_max(std::int32_t c) const noexcept {
    return c == column_ ? hi_ : max_[c];
  }
  double column_time(std::int32_t c) const noexcept { return time_[c]; }

 private:
  // Counts the sample and takes it into the current column's min and max.
  void add_to_column(double time, double value) noexcept {
    ++added_;
    last_time_ = time;
    if (std::isfinite(value)) {
      lo_ = value < lo_ ? value : lo_;
      hi_ = value > hi_ ? value : hi_;
    } else {
      ++non_finite_;
    }
  }

  void add_first_of_column(double time, double value) noexcept;

  // Columns: min_, max_ and time_ per column. Points: time_ and min_ hold
  // each sample's time and value. All three point into storage_.
  std::unique_ptr<double[]> storage_;
  double* min_;
  double* max_;
  double* time_;
  std::int64_t expected_ = 0;
  std::int64_t added_ = 0;
  std::int64_t non_finite_ = 0;
  // The order of the next sample that needs add_first_of_column: the first
  // of the next column, or the next sample of a short record.
  std::int64_t next_stop_ = 0;
  // The current column and its running min and max (written to min_ and
  // max_ when the next column opens).
  std::int32_t column_ = -1;
  double lo_ = 0.0;
  double hi_ = 0.0;
  bool keep_points_ = true;
  double last_time_ = 0.0;
};

// What a record page shows beside the envelopes. Texts are taken as bytes:
// they are escaped for XML and invalid UTF-8 shows as U+FFFD.
struct RecordPlotInfo {
  std::string_view source;  // the export's name, shown under the title
  std::int32_t block_number = 0;
  std::int32_t event_number = 0;
  std::string_view unit;            // "m/sec^2", "G", "strain" or "microstrain"
  double rms[3] = {0.0, 0.0, 0.0};  // x, y, z, as in the RMS file
  double peak[3] = {0.0, 0.0, 0.0};  // x, y, z, as in the peak file
};

// "<prefix>_<block>.<event>.svg"
std::string record_plot_file_name(const std::string& prefix,
                                  std::int32_t block_number,
                                  std::int32_t event_number);
// "<prefix>_summary.svg"
std::string summary_plot_file_name(const std::string& prefix);

// Writes one record's page into `out` (replacing its contents; the string's
// capacity is reused): three stacked panels x, y, z over a shared time axis.
// A record that wrote no sample gets a page that says so.
void render_record_page(const RecordPlotInfo& info,
                        const PlotEnvelope* const channels[3],
                        std::string& out);

// The rms and peak of every record of one export, in export order, for the
// summary page.
class PlotSummary {
 public:
  void add_record(std::int32_t block_number, std::int32_t event_number,
                  const double rms[3], const double peak[3]);
  std::size_t record_count() const noexcept { return records_.size(); }
  void clear() noexcept { records_.clear(); }

  // Writes the summary page into `out` (replacing its contents): six
  // panels, rms and peak of x, y and z, each on its own scale, against the
  // record's position, labelled block.event. Each value axis's outer ticks
  // enclose the values drawn.
  void render(std::string_view source, std::string_view unit,
              std::string& out) const;

 private:
  struct Entry {
    std::int32_t block_number;
    std::int32_t event_number;
    double rms[3];
    double peak[3];
  };
  std::vector<Entry> records_;
};

// Page geometry, in SVG user units (one unit renders as one pixel).
struct PlotArea {
  double left;
  double top;
  double width;
  double height;
};
inline constexpr int kRecordPageWidth = 1350;
inline constexpr int kRecordPageHeight = 870;
// The plotting area of panel 0 (x), 1 (y) or 2 (z) of a record page.
PlotArea record_plot_area(int channel) noexcept;

// Appends `text` to `out` as XML character data, usable in attributes too:
// & < > " ' escaped; every ill-formed UTF-8 sequence (each maximal subpart of
// one, as Unicode recommends), every control character other than tab, line
// feed and carriage return, and U+FFFE/U+FFFF shown as U+FFFD; tab, line feed
// and carriage return shown as blanks, since every text here is one line.
void append_xml_text(std::string& out, std::string_view text);

}  // namespace varnex
