#include "record_plot.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "number_format.hpp"
#include "output_names.hpp"

namespace varnex {

namespace {

constexpr std::int64_t kArraySize =
    kPlotPointLimit > kPlotColumns ? kPlotPointLimit : kPlotColumns;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// ---------------------------------------------------------------- envelope

PlotEnvelope::PlotEnvelope()
    : storage_(new double[3 * kArraySize]),
      min_(storage_.get()),
      max_(min_ + kArraySize),
      time_(max_ + kArraySize) {
  start(0);
}

void PlotEnvelope::start(std::int64_t written) noexcept {
  assert(written >= 0);
  expected_ = written < 0 ? 0 : written;
  added_ = 0;
  non_finite_ = 0;
  column_ = -1;
  lo_ = kInf;
  hi_ = -kInf;
  last_time_ = kNaN;
  keep_points_ = expected_ <= kPlotPointLimit;
  next_stop_ = 0;
  if (!keep_points_) {
    std::fill_n(min_, kPlotColumns, kInf);
    std::fill_n(max_, kPlotColumns, -kInf);
    std::fill_n(time_, kPlotColumns, kNaN);
  }
}

// Column c begins at the sample of order ceil(c * N / C), the first k with
// k * C / N >= c; one division per column keeps add() to a comparison per
// sample.
void PlotEnvelope::add_first_of_column(double time, double value) noexcept {
  if (keep_points_) {
    if (added_ < kPlotPointLimit) {
      time_[added_] = time;
      min_[added_] = value;
    }
    ++added_;
    next_stop_ = added_;
    last_time_ = time;
    if (!std::isfinite(value)) ++non_finite_;
    return;
  }
  if (column_ + 1 < kPlotColumns) {
    if (column_ >= 0) {
      min_[column_] = lo_;
      max_[column_] = hi_;
    }
    ++column_;
    lo_ = kInf;
    hi_ = -kInf;
    time_[column_] = time;
    const std::int64_t c = column_ + 1;
    // Samples beyond the announced count stay in the last column.
    next_stop_ = c == kPlotColumns
                     ? std::numeric_limits<std::int64_t>::max()
                     : (c * expected_ + kPlotColumns - 1) / kPlotColumns;
  }
  add_to_column(time, value);
}

// ---------------------------------------------------------------- XML text

void append_xml_text(std::string& out, std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      switch (b) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        case '\t':
        case '\n':
        case '\r':
          out += ' ';
          break;
        default:
          if (b < 0x20) {
            out += kReplacement;  // not a character XML 1.0 allows
          } else {
            out += static_cast<char>(b);
          }
      }
      ++p;
      continue;
    }
    // The well-formed sequences of Unicode's table 3-7: the lead byte fixes
    // the length and the range of the second byte; later bytes are 80..BF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;   // no overlong forms
      if (b == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    }
    if (length == 0) {  // 80..C1, F5..FF never start a character
      out += kReplacement;
      ++p;
      continue;
    }
    // The maximal subpart: as many bytes as continue the sequence validly.
    std::size_t taken = 1;
    while (taken < length && p + taken < end) {
      const unsigned char next = p[taken];
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++taken;
    }
    if (taken < length) {
      out += kReplacement;
    } else if (length == 3 && b == 0xEF && p[1] == 0xBF &&
               (p[2] == 0xBE || p[2] == 0xBF)) {
      out += kReplacement;  // U+FFFE and U+FFFF are not XML characters
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += taken;
  }
}

namespace {

// ---------------------------------------------------------------- numbers

// Fixed notation with `decimals` decimals; "0" for values that round to
// zero, so that no "-0.0" appears.
void put_fixed(std::string& out, double v, int decimals) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v,
                               std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    out += '0';
    return;
  }
  const std::string_view s(text, static_cast<std::size_t>(r.ptr - text));
  if (s.find_first_not_of("-0.") == std::string_view::npos) {
    out += '0';
  } else {
    out += s;
  }
}

// A coordinate in user units: a tenth of a pixel is finer than any renderer
// draws.
void put_coord(std::string& out, double v) { put_fixed(out, v, 1); }

void put_int(std::string& out, long long v) {
  char text[kMaxLongChars];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr);
}

// ` name="v"`: one coordinate attribute.
void put_attr(std::string& out, std::string_view name, double v) {
  out += ' ';
  out += name;
  out += "=\"";
  put_coord(out, v);
  out += '"';
}

// "<command>x y": one point of a path.
void put_point(std::string& out, char command, double x, double y) {
  out += command;
  put_coord(out, x);
  out += ' ';
  put_coord(out, y);
}

// A filled dot marking one point.
void dot(std::string& out, double x, double y, const char* radius,
         const char* colour) {
  out += "<circle";
  put_attr(out, "cx", x);
  put_attr(out, "cy", y);
  out += " r=\"";
  out += radius;
  out += "\" fill=\"";
  out += colour;
  out += "\"/>\n";
}

// Four significant digits, like the "%9.4g" of the RMS and peak files
// without their padding: "0.7071", "1.5e+06", "inf", "nan".
void put_g4(std::string& out, double v) {
  char text[64];
  const auto r =
      std::to_chars(text, text + sizeof text, v, std::chars_format::general, 4);
  out.append(text, r.ptr);
}

// ---------------------------------------------------------------- ticks

// A step of 1, 2 or 5 times a power of ten near `raw`, as mantissa and
// exponent so that the labels can be printed with the right decimals.
struct NiceStep {
  double step;
  int exponent;  // step = m * 10^exponent, m in {1, 2, 5}
};

NiceStep nice_step(double raw) {
  if (!(raw > 0.0) || !std::isfinite(raw)) return {1.0, 0};
  int e = static_cast<int>(std::floor(std::log10(raw)));
  const double base = std::pow(10.0, e);
  const double f = raw / base;
  double m = 10.0;
  if (f <= 1.0) {
    m = 1.0;
  } else if (f <= 2.0) {
    m = 2.0;
  } else if (f <= 5.0) {
    m = 5.0;
  }
  if (m == 10.0) {
    m = 1.0;
    ++e;
  }
  return {m * std::pow(10.0, e), e};
}

// A tick label: fixed notation with as many decimals as the step needs, or
// scientific notation when that would be too long.
void put_tick_label(std::string& out, double v, int exponent) {
  if (v == 0.0) {
    out += '0';
    return;
  }
  if (exponent >= -5 && exponent <= 6) {
    put_fixed(out, v, exponent < 0 ? -exponent : 0);
    return;
  }
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  const int precision = std::max(0, magnitude - exponent);
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v,
                               std::chars_format::scientific, precision);
  out.append(text, r.ptr);
}

// Calls emit(value) for each multiple of the step within [lo, hi]; a
// multiple beyond the doubles (near their limit) is none.
template <typename Emit>
void for_each_tick(double lo, double hi, const NiceStep& s, Emit emit) {
  const double first = std::ceil(lo / s.step);
  for (int i = 0; i < 50; ++i) {
    double v = (first + i) * s.step;
    if (!std::isfinite(v) || v > hi + s.step * 1e-9) break;
    if (std::fabs(v) < s.step * 1e-9) v = 0.0;
    emit(v);
  }
}

// A value axis: [lo, hi] maps onto a pixel span whose ends are `pad`
// pixels inside the plotting area, so the largest values touch neither the
// frame nor the panel above.
struct ValueAxis {
  double lo = 0.0;
  double hi = 1.0;
  double top = 0.0;     // pixel of hi
  double bottom = 1.0;  // pixel of lo

  // Halves keep hi - lo finite for any two finite doubles.
  double pixel(double v) const {
    const double f = (v * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5);
    return bottom - f * (bottom - top);
  }
  // The value at pixel y; past the ends of the doubles, their largest.
  double value_at(double y) const {
    const double f = (bottom - y) / (bottom - top);
    const double half = lo * 0.5 * (1.0 - f) + hi * 0.5 * f;
    constexpr double kLargest = std::numeric_limits<double>::max();
    if (std::fabs(half) > kLargest * 0.5) return std::copysign(kLargest, half);
    return half * 2.0;
  }
};

constexpr double kTracePad = 3.0;

// Spreads a degenerate range (one value, or differences lost in rounding)
// around its middle so that the trace sits mid-panel.
ValueAxis make_value_axis(double lo, double hi, const PlotArea& area,
                          bool from_zero) {
  ValueAxis axis;
  axis.top = area.top + kTracePad;
  axis.bottom = area.top + area.height - kTracePad;
  if (from_zero) lo = std::min(lo, 0.0);
  const double scale = std::max(std::fabs(lo), std::fabs(hi));
  if (!(hi * 0.5 - lo * 0.5 > scale * 1e-9)) {
    const double mid = lo * 0.5 + hi * 0.5;
    const double d = mid == 0.0 ? 1.0 : std::fabs(mid) * 0.1;
    lo = from_zero && mid >= 0.0 ? 0.0 : mid - d;
    hi = mid + d;
    // Near the doubles' limit the spread stays inside them: the range is
    // moved back from the end it would pass.
    constexpr double kLargest = std::numeric_limits<double>::max();
    if (std::isinf(hi)) {
      hi = kLargest;
      if (lo != 0.0) lo = kLargest - 2.0 * d;
    }
    if (std::isinf(lo)) {
      lo = -kLargest;
      hi = -kLargest + 2.0 * d;
    }
    if (from_zero && hi == lo) hi = 1.0;
  }
  axis.lo = lo;
  axis.hi = hi;
  return axis;
}

// ---------------------------------------------------------------- SVG

constexpr const char* kChannelColour[3] = {"#1f5fbf", "#238b45", "#c0392b"};
constexpr const char kChannelName[3] = {'x', 'y', 'z'};
constexpr const char* kGridColour = "#dcdcdc";
constexpr const char* kFrameColour = "#808080";
constexpr const char* kWarnColour = "#a00000";

void page_open(std::string& out, int width, int height,
               std::string_view title_a, std::string_view title_b) {
  out.clear();
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
  put_int(out, width);
  out += "\" height=\"";
  put_int(out, height);
  out += "\" viewBox=\"0 0 ";
  put_int(out, width);
  out += ' ';
  put_int(out, height);
  out += "\" font-family=\"sans-serif\">\n<title>";
  out += title_a;
  append_xml_text(out, title_b);
  out += "</title>\n<rect x=\"0\" y=\"0\" width=\"";
  put_int(out, width);
  out += "\" height=\"";
  put_int(out, height);
  out += "\" fill=\"#ffffff\"/>\n";
}

// Opens a <text> element; the caller appends the escaped content and
// closes it with text_close().
void text_open(std::string& out, double x, double y, int size,
               const char* anchor = "start", const char* fill = "#000000",
               bool bold = false) {
  out += "<text";
  put_attr(out, "x", x);
  put_attr(out, "y", y);
  out += " font-size=\"";
  put_int(out, size);
  out += '"';
  if (anchor[0] != 's') {
    out += " text-anchor=\"";
    out += anchor;
    out += '"';
  }
  if (std::string_view(fill) != "#000000") {
    out += " fill=\"";
    out += fill;
    out += '"';
  }
  if (bold) out += " font-weight=\"bold\"";
  out += '>';
}
void text_close(std::string& out) { out += "</text>\n"; }

void line(std::string& out, double x1, double y1, double x2, double y2,
          const char* colour, double width = 1.0) {
  out += "<line";
  put_attr(out, "x1", x1);
  put_attr(out, "y1", y1);
  put_attr(out, "x2", x2);
  put_attr(out, "y2", y2);
  out += " stroke=\"";
  out += colour;
  out += '"';
  if (width != 1.0) put_attr(out, "stroke-width", width);
  out += "/>\n";
}

void frame(std::string& out, const PlotArea& a) {
  out += "<rect";
  put_attr(out, "x", a.left);
  put_attr(out, "y", a.top);
  put_attr(out, "width", a.width);
  put_attr(out, "height", a.height);
  out += " fill=\"none\" stroke=\"";
  out += kFrameColour;
  out += "\"/>\n";
}

// Horizontal grid lines and labels of a value axis, the zero line a little
// darker when it is in view.
void value_ticks(std::string& out, const ValueAxis& axis, const PlotArea& a,
                 const NiceStep& s) {
  const double vis_lo = axis.value_at(a.top + a.height);
  const double vis_hi = axis.value_at(a.top);
  for_each_tick(vis_lo, vis_hi, s, [&](double v) {
    const double y = axis.pixel(v);
    if (y < a.top || y > a.top + a.height) return;
    line(out, a.left, y, a.left + a.width, y,
         v == 0.0 ? "#a0a0a0" : kGridColour);
    line(out, a.left - 5, y, a.left, y, kFrameColour);
    text_open(out, a.left - 8, y + 4, 12, "end");
    put_tick_label(out, v, s.exponent);
    text_close(out);
  });
}

void value_ticks(std::string& out, const ValueAxis& axis, const PlotArea& a) {
  const double vis_lo = axis.value_at(a.top + a.height);
  const double vis_hi = axis.value_at(a.top);
  // Four to eight labels on a panel's height.
  value_ticks(out, axis, a, nice_step((vis_hi * 0.5 - vis_lo * 0.5) * 0.25));
}

// A value axis whose ends are ticks: [lo, hi] (spread as make_value_axis
// spreads it) widened to the multiples of the step around it, so that the
// labels enclose every value drawn. Near the doubles' limit a widened end
// would not be finite: that end stays where the values end.
ValueAxis covering_value_axis(double lo, double hi, const PlotArea& area,
                              NiceStep& step) {
  ValueAxis axis = make_value_axis(lo, hi, area, false);
  // Four to six steps over the values' range.
  step = nice_step((axis.hi * 0.5 - axis.lo * 0.5) * 0.4);
  const double below = std::floor(axis.lo / step.step) * step.step;
  const double above = std::ceil(axis.hi / step.step) * step.step;
  if (std::isfinite(below) && below <= axis.lo) axis.lo = below;
  if (std::isfinite(above) && above >= axis.hi) axis.hi = above;
  return axis;
}

// A vertical axis title, turned a quarter left, centred on the area.
void value_title(std::string& out, const PlotArea& a, std::string_view head,
                 std::string_view unit) {
  const double x = a.left - 92;
  const double y = a.top + a.height / 2;
  out += "<text transform=\"translate(";
  put_coord(out, x);
  out += ' ';
  put_coord(out, y);
  out += ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">";
  append_xml_text(out, head);
  out += " (";
  append_xml_text(out, unit);
  out += ")</text>\n";
}

// ---------------------------------------------------------------- time axis

// A point of the time axis: where a sample lies across the page and its time.
struct TimeAnchor {
  double x;
  double time;
};

struct TimeTick {
  double x;
  double time;
  int exponent;  // for the label's decimals; INT32_MIN: print 4 digits
};

// Tick positions: at nice times when the anchors' times are finite and
// increase, placed between the anchors around them; otherwise (times that
// fall back, infinite times) at evenly spaced anchors, labelled with their
// own times.
std::vector<TimeTick> time_ticks(const std::vector<TimeAnchor>& anchors) {
  std::vector<TimeTick> ticks;
  if (anchors.empty()) return ticks;
  bool increasing = anchors.size() >= 2;
  for (std::size_t i = 0; i < anchors.size() && increasing; ++i) {
    if (!std::isfinite(anchors[i].time)) increasing = false;
    if (i > 0 && !(anchors[i].time > anchors[i - 1].time)) increasing = false;
  }
  if (increasing) {
    const double t0 = anchors.front().time;
    const double t1 = anchors.back().time;
    const double scale = std::max(std::fabs(t0), std::fabs(t1));
    if (t1 * 0.5 - t0 * 0.5 > scale * 1e-9) {
      const NiceStep s = nice_step((t1 * 0.5 - t0 * 0.5) / 4.0);
      for_each_tick(t0, t1, s, [&](double t) {
        auto it = std::lower_bound(
            anchors.begin(), anchors.end(), t,
            [](const TimeAnchor& a, double v) { return a.time < v; });
        double x;
        if (it == anchors.begin()) {
          x = it->x;
        } else if (it == anchors.end()) {
          x = anchors.back().x;
        } else {
          const TimeAnchor& b = *it;
          const TimeAnchor& a = *(it - 1);
          x = a.x + (b.x - a.x) * ((t - a.time) / (b.time - a.time));
        }
        ticks.push_back({x, t, s.exponent});
      });
      return ticks;
    }
  }
  constexpr std::size_t kLabels = 7;
  const std::size_t n = anchors.size();
  const std::size_t count = std::min(n, kLabels);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = count == 1 ? 0 : k * (n - 1) / (count - 1);
    ticks.push_back(
        {anchors[i].x, anchors[i].time, std::numeric_limits<int>::min()});
  }
  return ticks;
}

void put_time_label(std::string& out, const TimeTick& t) {
  if (t.exponent == std::numeric_limits<int>::min()) {
    put_g4(out, t.time);
  } else {
    put_tick_label(out, t.time, t.exponent);
  }
}

// ---------------------------------------------------------------- traces

// Where sample positions fall across a plotting area.
double column_x(const PlotArea& a, std::int32_t c) {
  return a.left + (c + 0.5) * a.width / kPlotColumns;
}
double point_x(const PlotArea& a, std::int64_t i, std::int64_t n) {
  if (n <= 1) return a.left + a.width / 2;
  return a.left + static_cast<double>(i) * a.width / static_cast<double>(n - 1);
}

std::vector<TimeAnchor> time_anchors(const PlotEnvelope& e, const PlotArea& a) {
  std::vector<TimeAnchor> anchors;
  if (e.keeps_points()) {
    const std::int64_t n = e.point_count();
    for (std::int64_t i = 0; i < n; ++i) {
      anchors.push_back({point_x(a, i, n), e.point_time(i)});
    }
  } else {
    for (std::int32_t c = 0; c < e.column_count(); ++c) {
      if (std::isnan(e.column_time(c))) break;  // no sample reached it
      anchors.push_back(
          {a.left + c * a.width / kPlotColumns, e.column_time(c)});
    }
    if (!anchors.empty() && e.added() > 1) {
      anchors.push_back({a.left + a.width, e.last_time()});
    }
  }
  return anchors;
}

// The envelope as filled bands: one closed path per run of columns with
// finite values, along the maxima forward and the minima back. The stroke
// of the trace's colour keeps a band of one value at least a pixel thick.
void envelope_trace(std::string& out, const PlotEnvelope& e,
                    const ValueAxis& axis, const PlotArea& a,
                    const char* colour) {
  out += "<path fill=\"";
  out += colour;
  out += "\" stroke=\"";
  out += colour;
  out += "\" stroke-width=\"1\" stroke-linejoin=\"round\" d=\"";
  const std::int32_t n = e.column_count();
  std::int32_t c = 0;
  while (c < n) {
    if (!(e.column_min(c) <= e.column_max(c))) {
      ++c;
      continue;
    }
    std::int32_t stop = c;
    while (stop < n && e.column_min(stop) <= e.column_max(stop)) ++stop;
    for (std::int32_t k = c; k < stop; ++k) {
      put_point(out, k == c ? 'M' : 'L', column_x(a, k),
                axis.pixel(e.column_max(k)));
    }
    for (std::int32_t k = stop - 1; k >= c; --k) {
      put_point(out, 'L', column_x(a, k), axis.pixel(e.column_min(k)));
    }
    out += 'Z';
    c = stop;
  }
  out += "\"/>\n";
}

// A short record: a line through its points, broken where a value is not
// finite; small records also mark each point, and a point with no finite
// neighbour is always marked, since a line needs two.
void point_trace(std::string& out, const PlotEnvelope& e, const ValueAxis& axis,
                 const PlotArea& a, const char* colour) {
  const std::int64_t n = e.point_count();
  const bool mark_all = n <= 100;
  out += "<path fill=\"none\" stroke=\"";
  out += colour;
  out += "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" d=\"";
  bool pen_down = false;
  for (std::int64_t i = 0; i < n; ++i) {
    const double v = e.point_value(i);
    if (!std::isfinite(v)) {
      pen_down = false;
      continue;
    }
    put_point(out, pen_down ? 'L' : 'M', point_x(a, i, n), axis.pixel(v));
    pen_down = true;
  }
  out += "\"/>\n";
  for (std::int64_t i = 0; i < n; ++i) {
    const double v = e.point_value(i);
    if (!std::isfinite(v)) continue;
    const bool lone = (i == 0 || !std::isfinite(e.point_value(i - 1))) &&
                      (i + 1 == n || !std::isfinite(e.point_value(i + 1)));
    if (!mark_all && !lone) continue;
    dot(out, point_x(a, i, n), axis.pixel(v), "2.5", colour);
  }
}

// The finite range of a channel's picture; false when it has no finite value.
bool finite_range(const PlotEnvelope& e, double& lo, double& hi) {
  lo = kInf;
  hi = -kInf;
  if (e.keeps_points()) {
    for (std::int64_t i = 0; i < e.point_count(); ++i) {
      const double v = e.point_value(i);
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  } else {
    for (std::int32_t c = 0; c < e.column_count(); ++c) {
      if (!(e.column_min(c) <= e.column_max(c))) continue;
      lo = std::min(lo, e.column_min(c));
      hi = std::max(hi, e.column_max(c));
    }
  }
  return lo <= hi;
}

void put_not_drawn(std::string& out, std::int64_t count) {
  put_int(out, count);
  out += count == 1 ? " infinite or NaN value not drawn"
                    : " infinite or NaN values not drawn";
}

// ---------------------------------------------------------------- layout

constexpr double kPlotLeft = 110.0;
constexpr double kPlotWidth = kPlotColumns;
constexpr double kFirstPanelTop = 70.0;
constexpr double kPanelStride = 250.0;
constexpr double kPanelHeader = 26.0;
constexpr double kPanelPlotHeight = 210.0;

}  // namespace

PlotArea record_plot_area(int channel) noexcept {
  const double top = kFirstPanelTop + channel * kPanelStride + kPanelHeader;
  return {kPlotLeft, top, kPlotWidth, kPanelPlotHeight};
}

std::string record_plot_file_name(const std::string& prefix,
                                  std::int32_t block_number,
                                  std::int32_t event_number) {
  std::string name = prefix;
  name += '_';
  append_record_number(name, block_number, event_number);
  name += ".svg";
  return name;
}

std::string summary_plot_file_name(const std::string& prefix) {
  return prefix + std::string(kSummaryPictureSuffix);
}

void render_record_page(const RecordPlotInfo& info,
                        const PlotEnvelope* const channels[3],
                        std::string& out) {
  std::string title = "Event ";
  put_int(title, info.event_number);
  title += ", block ";
  put_int(title, info.block_number);

  page_open(out, kRecordPageWidth, kRecordPageHeight, title + " \xE2\x80\x94 ",
            info.source);
  text_open(out, kPlotLeft, 30, 20, "start", "#000000", true);
  out += title;
  text_close(out);
  text_open(out, kPlotLeft, 52, 13, "start", "#404040");
  append_xml_text(out, info.source);
  out += " \xE2\x80\x94 values in ";  // an em dash
  append_xml_text(out, info.unit);
  out += ", time in s";
  text_close(out);

  if (channels[0]->added() == 0) {
    const PlotArea all{
        kPlotLeft, record_plot_area(0).top, kPlotWidth,
        record_plot_area(2).top + kPanelPlotHeight - record_plot_area(0).top};
    frame(out, all);
    text_open(out, all.left + all.width / 2, all.top + all.height / 2, 18,
              "middle");
    out += "No samples: this record wrote none to its channel files.";
    text_close(out);
    out += "</svg>\n";
    return;
  }

  // The time ticks come from the x channel; all three saw the same times.
  const std::vector<TimeTick> ticks =
      time_ticks(time_anchors(*channels[0], record_plot_area(0)));

  for (int ch = 0; ch < 3; ++ch) {
    const PlotEnvelope& e = *channels[ch];
    const PlotArea a = record_plot_area(ch);
    const char* colour = kChannelColour[ch];

    text_open(out, a.left, a.top - 8, 14, "start", colour, true);
    out += kChannelName[ch];
    out += "</text>\n";
    text_open(out, a.left + 18, a.top - 8, 13);
    out += "rms ";
    put_g4(out, info.rms[ch]);
    out += ' ';
    append_xml_text(out, info.unit);
    out += ", peak ";
    put_g4(out, info.peak[ch]);
    out += ' ';
    append_xml_text(out, info.unit);
    text_close(out);
    if (e.non_finite() > 0) {
      text_open(out, a.left + a.width, a.top - 8, 13, "end", kWarnColour);
      put_not_drawn(out, e.non_finite());
      text_close(out);
    }

    for (const TimeTick& t : ticks) {
      line(out, t.x, a.top, t.x, a.top + a.height, kGridColour);
      line(out, t.x, a.top + a.height, t.x, a.top + a.height + 5, kFrameColour);
    }
    double lo = 0.0, hi = 0.0;
    if (finite_range(e, lo, hi)) {
      const ValueAxis axis = make_value_axis(lo, hi, a, false);
      value_ticks(out, axis, a);
      if (e.keeps_points()) {
        point_trace(out, e, axis, a, colour);
      } else {
        envelope_trace(out, e, axis, a, colour);
      }
    } else {
      text_open(out, a.left + a.width / 2, a.top + a.height / 2, 15, "middle",
                kWarnColour);
      out += "no finite value to draw";
      text_close(out);
    }
    value_title(out, a, std::string_view(&kChannelName[ch], 1), info.unit);
    frame(out, a);
  }

  const PlotArea last = record_plot_area(2);
  for (const TimeTick& t : ticks) {
    text_open(out, t.x, last.top + last.height + 19, 12, "middle");
    put_time_label(out, t);
    text_close(out);
  }
  text_open(out, last.left + last.width / 2, last.top + last.height + 42, 13,
            "middle");
  out += "time (s)";
  text_close(out);
  out += "</svg>\n";
}

// ---------------------------------------------------------------- summary

void PlotSummary::add_record(std::int32_t block_number,
                             std::int32_t event_number, const double rms[3],
                             const double peak[3]) {
  records_.push_back({block_number,
                      event_number,
                      {rms[0], rms[1], rms[2]},
                      {peak[0], peak[1], peak[2]}});
}

namespace {

// The summary page: a grid of six panels, a row per channel (x, y, z) and
// a column per measure (rms, peak), each on a scale of its own, so that a
// channel's outlier stands out however far the other channels' levels are,
// and no channel's trace can hide another's.
constexpr int kSummaryWidth = kRecordPageWidth;
constexpr int kSummaryHeight = 800;
constexpr double kSummaryPanelWidth = 550.0;
constexpr double kSummaryColumnLeft[2] = {kPlotLeft,
                                          kPlotLeft + kSummaryPanelWidth + 120};
constexpr double kSummaryRowTop[3] = {96.0, 308.0, 520.0};
constexpr double kSummaryPlotHeight = 170.0;

PlotArea summary_area(int channel, int measure) {
  return {kSummaryColumnLeft[measure], kSummaryRowTop[channel],
          kSummaryPanelWidth, kSummaryPlotHeight};
}

}  // namespace

void PlotSummary::render(std::string_view source, std::string_view unit,
                         std::string& out) const {
  page_open(out, kSummaryWidth, kSummaryHeight, "Summary of ", source);
  text_open(out, kPlotLeft, 30, 20, "start", "#000000", true);
  out += "Summary: rms and peak per record";
  text_close(out);
  text_open(out, kPlotLeft, 52, 13, "start", "#404040");
  append_xml_text(out, source);
  out += " \xE2\x80\x94 ";
  put_int(out, static_cast<long long>(records_.size()));
  out += records_.size() == 1 ? " record" : " records";
  out += ", values in ";
  append_xml_text(out, unit);
  out += "; each panel on its own scale";
  text_close(out);

  const std::size_t n = records_.size();
  if (n == 0) {
    const double right = kSummaryColumnLeft[1] + kSummaryPanelWidth;
    const PlotArea all{
        kPlotLeft, kSummaryRowTop[0], right - kPlotLeft,
        kSummaryRowTop[2] + kSummaryPlotHeight - kSummaryRowTop[0]};
    frame(out, all);
    text_open(out, all.left + all.width / 2, all.top + all.height / 2, 18,
              "middle");
    out += "No records were written from this export.";
    text_close(out);
    out += "</svg>\n";
    return;
  }

  const auto record_x = [&](const PlotArea& a, std::size_t i) {
    return a.left +
           (static_cast<double>(i) + 0.5) * a.width / static_cast<double>(n);
  };
  // A label (turned 45 degrees) and a grid line every `label_every`
  // records, at least 16 pixels apart; a tick for every record while they
  // are at least 4 pixels apart, and a marker while 8.
  const auto width = static_cast<std::size_t>(kSummaryPanelWidth);
  const std::size_t label_every =
      std::max<std::size_t>(1, (n * 16 + width - 1) / width);
  const bool tick_all = n * 4 <= width;
  const bool mark_all = n * 8 <= width;

  for (int ch = 0; ch < 3; ++ch) {
    for (int measure = 0; measure < 2; ++measure) {
      const PlotArea a = summary_area(ch, measure);
      const auto value = [&](std::size_t i) {
        return measure == 0 ? records_[i].rms[ch] : records_[i].peak[ch];
      };
      const char* what = measure == 0 ? "rms" : "peak";
      text_open(out, a.left, a.top - 8, 14, "start", kChannelColour[ch], true);
      out += kChannelName[ch];
      out += ": ";
      out += what;
      out += " per record";
      text_close(out);

      double lo = kInf;
      double hi = -kInf;
      std::int64_t not_drawn = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double v = value(i);
        if (std::isfinite(v)) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        } else {
          ++not_drawn;
        }
      }
      if (not_drawn > 0) {
        text_open(out, a.left + a.width, a.top - 8, 13, "end", kWarnColour);
        put_not_drawn(out, not_drawn);
        text_close(out);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const bool labelled = i % label_every == 0;
        if (!tick_all && !labelled) continue;
        const double x = record_x(a, i);
        if (labelled) line(out, x, a.top, x, a.top + a.height, kGridColour);
        line(out, x, a.top + a.height, x, a.top + a.height + (labelled ? 5 : 3),
             kFrameColour);
      }
      if (lo <= hi) {
        NiceStep step{};
        const ValueAxis axis = covering_value_axis(lo, hi, a, step);
        value_ticks(out, axis, a, step);
        out += "<path fill=\"none\" stroke=\"";
        out += kChannelColour[ch];
        out += "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" d=\"";
        bool pen_down = false;
        for (std::size_t i = 0; i < n; ++i) {
          const double v = value(i);
          if (!std::isfinite(v)) {
            pen_down = false;
            continue;
          }
          put_point(out, pen_down ? 'L' : 'M', record_x(a, i), axis.pixel(v));
          pen_down = true;
        }
        out += "\"/>\n";
        // A record between two records that are not drawn gets no line:
        // its marker shows it even where the markers are left out.
        for (std::size_t i = 0; i < n; ++i) {
          const double v = value(i);
          if (!std::isfinite(v)) continue;
          const bool alone = (i == 0 || !std::isfinite(value(i - 1))) &&
                             (i + 1 == n || !std::isfinite(value(i + 1)));
          if (mark_all || alone)
            dot(out, record_x(a, i), axis.pixel(v), "3", kChannelColour[ch]);
        }
      } else {
        text_open(out, a.left + a.width / 2, a.top + a.height / 2, 15, "middle",
                  kWarnColour);
        out += "no finite value to draw";
        text_close(out);
      }
      value_title(out, a, what, unit);
      frame(out, a);
    }
  }

  // block.event under the lowest panels, turned so that long ones fit.
  const double label_y = kSummaryRowTop[2] + kSummaryPlotHeight + 16;
  for (int measure = 0; measure < 2; ++measure) {
    const PlotArea a = summary_area(2, measure);
    for (std::size_t i = 0; i < n; i += label_every) {
      const double x = record_x(a, i);
      out += "<text transform=\"translate(";
      put_coord(out, x + 4);
      out += ' ';
      put_coord(out, label_y);
      out += ") rotate(-45)\" font-size=\"11\" text-anchor=\"end\">";
      put_int(out, records_[i].block_number);
      out += '.';
      put_int(out, records_[i].event_number);
      text_close(out);
    }
    text_open(out, a.left + a.width / 2, kSummaryHeight - 14, 13, "middle");
    out += "record (block.event), in export order";
    text_close(out);
  }
  out += "</svg>\n";
}

}  // namespace varnex
