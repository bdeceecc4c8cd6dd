// Record pictures: the envelope against a brute-force min/max of the same
// samples, the XML text escaping, and the pages themselves checked by real
// tools: xmllint for well-formedness, rsvg-convert for rendering, with the
// rendered pixels of a known shape read back through libpng.
#include "record_plot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "picture_support.hpp"
#include "program_runner.hpp"

namespace varnex_test {
namespace {

using varnex::kPlotColumns;
using varnex::kPlotPointLimit;
using varnex::PlotEnvelope;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One channel's written samples.
struct Samples {
  std::vector<double> t;
  std::vector<double> v;
};

void feed(PlotEnvelope& e, const Samples& s) {
  e.start(static_cast<std::int64_t>(s.t.size()));
  for (std::size_t k = 0; k < s.t.size(); ++k) e.add(s.t[k], s.v[k]);
}

// Random values with every tenth-of-a-percent infinite or NaN, times that
// mostly advance but now and then fall back (as written times may).
Samples random_samples(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> value(0.0, 3.0);
  std::uniform_int_distribution<int> odd(0, 999);
  Samples s;
  double t = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    t += odd(rng) == 0 ? -0.5 : 0.001;
    s.t.push_back(t);
    const int o = odd(rng);
    s.v.push_back(o == 0 ? kNaN : o == 1 ? kInf : o == 2 ? -kInf : value(rng));
  }
  return s;
}

TEST(PlotEnvelope, ColumnsHoldTheMinMaxOfTheirShareOfSamplesByOrder) {
  PlotEnvelope e;  // one envelope for every record, as in a run
  for (const std::size_t n :
       {std::size_t{299'999}, std::size_t{kPlotPointLimit + 1},
        std::size_t{kPlotColumns * 250}, std::size_t{123'457}}) {
    SCOPED_TRACE(n);
    const Samples s = random_samples(n, static_cast<unsigned>(n));
    feed(e, s);
    ASSERT_FALSE(e.keeps_points());
    ASSERT_EQ(e.column_count(), kPlotColumns);

    std::vector<double> lo(kPlotColumns, kInf), hi(kPlotColumns, -kInf);
    std::vector<double> first_time(kPlotColumns, kNaN);
    std::vector<std::size_t> count(kPlotColumns, 0);
    std::int64_t non_finite = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t c = k * kPlotColumns / n;
      if (count[c]++ == 0) first_time[c] = s.t[k];
      if (!std::isfinite(s.v[k])) {
        ++non_finite;
        continue;
      }
      lo[c] = std::min(lo[c], s.v[k]);
      hi[c] = std::max(hi[c], s.v[k]);
    }
    for (std::int32_t c = 0; c < kPlotColumns; ++c) {
      const auto u = static_cast<std::size_t>(c);
      ASSERT_EQ(e.column_min(c), lo[u]) << "column " << c;
      ASSERT_EQ(e.column_max(c), hi[u]) << "column " << c;
      ASSERT_EQ(e.column_time(c), first_time[u]) << "column " << c;
      // Equal shares: no column differs from another by more than one.
      ASSERT_LE(count[u], n / kPlotColumns + 1);
      ASSERT_GE(count[u], n / kPlotColumns);
    }
    EXPECT_EQ(e.non_finite(), non_finite);
    EXPECT_EQ(e.added(), static_cast<std::int64_t>(n));
    EXPECT_EQ(e.last_time(), s.t.back());
  }
}

TEST(PlotEnvelope, ShortRecordsKeepTheirPointsUpToTheLimit) {
  PlotEnvelope e;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                              std::size_t{kPlotPointLimit}}) {
    SCOPED_TRACE(n);
    const Samples s = random_samples(n, 7);
    feed(e, s);
    ASSERT_TRUE(e.keeps_points());
    ASSERT_EQ(e.point_count(), static_cast<std::int64_t>(n));
    std::int64_t non_finite = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const auto i = static_cast<std::int64_t>(k);
      EXPECT_EQ(e.point_time(i), s.t[k]);
      if (std::isnan(s.v[k])) {
        EXPECT_TRUE(std::isnan(e.point_value(i)));
      } else {
        EXPECT_EQ(e.point_value(i), s.v[k]);
      }
      non_finite += std::isfinite(s.v[k]) ? 0 : 1;
    }
    EXPECT_EQ(e.non_finite(), non_finite);
  }
}

TEST(PlotEnvelope, MiscountedRecordsStayInBounds) {
  PlotEnvelope e;
  // More samples than announced: the rest join the last column.
  e.start(kPlotPointLimit + 1);
  for (std::int64_t k = 0; k < 3 * kPlotPointLimit; ++k) {
    e.add(static_cast<double>(k), static_cast<double>(k));
  }
  EXPECT_EQ(e.column_max(kPlotColumns - 1), 3.0 * kPlotPointLimit - 1);
  EXPECT_EQ(e.column_min(kPlotColumns - 1), kPlotPointLimit - 1.0);
  // Fewer: the columns never reached have no value and no time.
  e.start(10 * kPlotColumns);
  for (int k = 0; k < 5 * kPlotColumns; ++k) e.add(k, 1.0);
  EXPECT_EQ(e.column_max(kPlotColumns / 2 - 1), 1.0);
  EXPECT_GT(e.column_min(kPlotColumns / 2), e.column_max(kPlotColumns / 2));
  EXPECT_TRUE(std::isnan(e.column_time(kPlotColumns / 2)));
  // A short record given too many samples keeps the first ones.
  e.start(3);
  for (int k = 0; k < 3 * kPlotPointLimit; ++k) e.add(k, k);
  EXPECT_EQ(e.point_count(), kPlotPointLimit);
  EXPECT_EQ(e.point_value(kPlotPointLimit - 1), kPlotPointLimit - 1.0);
}

TEST(PlotFileNames, BlockFirstEventSecond) {
  EXPECT_EQ(varnex::record_plot_file_name("run", 2, 15), "run_2.15.svg");
  EXPECT_EQ(varnex::record_plot_file_name("out/a.b", -3, -12),
            "out/a.b_-3.-12.svg");
  EXPECT_EQ(varnex::summary_plot_file_name("out/run"), "out/run_summary.svg");
}

TEST(XmlText, EscapesMarkupAndShowsBadBytesAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      // text                             shown
      {"plain run_1", "plain run_1"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tlf\ncr\r", "tab lf cr "},
      {std::string("nul\0x", 5), "nul" + r + "x"},
      {"\x01\x1f\x7f", r + r + "\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF\xFE", r + r},     // never in UTF-8
      {"\x80x", r + "x"},      // lone continuation
      {"\xC3", r},             // cut at the end
      {"\xC3x", r + "x"},      // cut by ASCII
      {"\xE2\x82x", r + "x"},  // one maximal subpart
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                       // overlong '/'
      {"\xE0\x80\xAF", r + r + r},               // overlong, 3 bytes
      {"\xED\xA0\x80", r + r + r},               // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},       // beyond U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},       // not XML characters
      {"\xEF\xBF\xBD", r},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    varnex::append_xml_text(out, c.text);
    EXPECT_EQ(escaped(out), escaped("<" + c.shown)) << escaped(c.text);
  }
}

// ------------------------------------------------------------------ pages

struct Record {
  Samples ch[3];
};

Record shaped_record(std::size_t n, double (*x)(std::size_t, std::size_t),
                     double (*y)(std::size_t, std::size_t),
                     double (*z)(std::size_t, std::size_t)) {
  Record r;
  double (*f[3])(std::size_t, std::size_t) = {x, y, z};
  for (int c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < n; ++k) {
      r.ch[c].t.push_back(0.001 * static_cast<double>(k + 1));
      r.ch[c].v.push_back(f[c](k, n));
    }
  }
  return r;
}

// Renders a record's page into `out`, with channel rms and peak computed
// from the values as the writer does (over the values drawn).
void render(const Record& rec, std::string_view source, std::string& out) {
  PlotEnvelope e[3];
  varnex::RecordPlotInfo info;
  info.source = source;
  info.block_number = 2;
  info.event_number = 17;
  info.unit = "m/sec^2";
  for (int c = 0; c < 3; ++c) {
    feed(e[c], rec.ch[c]);
    double sq = 0.0, peak = 0.0;
    for (double v : rec.ch[c].v) {
      sq += v * v;
      peak = std::max(peak, std::fabs(v));
    }
    info.rms[c] = std::sqrt(sq / static_cast<double>(rec.ch[c].v.size()));
    info.peak[c] = peak;
  }
  const PlotEnvelope* channels[3] = {&e[0], &e[1], &e[2]};
  varnex::render_record_page(info, channels, out);
}

double noisy(std::size_t k, std::size_t) {
  return k % 37 == 0    ? kNaN
         : k % 101 == 0 ? kInf
                        : std::cos(0.01 * static_cast<double>(k));
}
double all_nan(std::size_t, std::size_t) { return kNaN; }

TEST(RecordPage, WellFormedForEveryKindOfRecord) {
  if (!have_tool("xmllint")) {
    GTEST_SKIP() << "xmllint not found (Debian package libxml2-utils)";
  }
  TempDir dir;
  const std::string nasty = "ex<port> & \"q\" \xFF\xC3 caf\xC3\xA9 \x01";
  const struct {
    const char* name;
    std::size_t n;
    double (*x)(std::size_t, std::size_t);
    double (*y)(std::size_t, std::size_t);
    double (*z)(std::size_t, std::size_t);
  } cases[] = {
      {"long", 300'000, sine2, noisy, spike},
      {"short", 500, sine2, noisy, spike},
      {"one", 1, constant, all_nan, spike},
      {"empty", 0, constant, constant, constant},
      {"nan", 5'000, all_nan, all_nan, noisy},
  };
  std::string svg;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    render(shaped_record(c.n, c.x, c.y, c.z), nasty, svg);
    const fs::path file = dir / (std::string(c.name) + ".svg");
    write_file(file, svg);
    EXPECT_EQ(run("xmllint --noout " + quoted(file)), 0);
    EXPECT_NE(
        svg.find("ex&lt;port&gt; &amp; &quot;q&quot; \xEF\xBF\xBD\xEF\xBF\xBD"),
        std::string::npos);
  }

  varnex::PlotSummary summary;
  for (int i = 0; i < 40; ++i) {
    const double rms[3] = {0.1 * i, i == 5 ? kNaN : 1.0, 2.0};
    const double peak[3] = {0.5 * i, i == 6 ? kInf : 3.0, 4.0};
    summary.add_record(i / 10, i % 10, rms, peak);
  }
  summary.render(nasty, "G", svg);
  write_file(dir / "summary.svg", svg);
  EXPECT_EQ(run("xmllint --noout " + quoted(dir / "summary.svg")), 0);
  summary.clear();
  summary.render(nasty, "G", svg);
  write_file(dir / "summary-empty.svg", svg);
  EXPECT_EQ(run("xmllint --noout " + quoted(dir / "summary-empty.svg")), 0);
}

// The value axes' tick labels of a page, in order: the texts of the
// right-aligned 12-point labels beside the panels.
std::vector<std::string> value_tick_labels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::string head = "font-size=\"12\" text-anchor=\"end\">";
  for (std::size_t at = svg.find(head); at != std::string::npos;
       at = svg.find(head, at + 1)) {
    const std::size_t start = at + head.size();
    labels.push_back(svg.substr(start, svg.find('<', start) - start));
  }
  return labels;
}

double largest(std::size_t, std::size_t) { return 1.797e308; }
double most_negative(std::size_t, std::size_t) { return -1.797e308; }
double double_max(std::size_t, std::size_t) {
  return std::numeric_limits<double>::max();
}

// Channels that stay at the doubles' limit: every tick label is a finite
// number, no two alike, on the record's page and on the summary page.
TEST(RecordPage, TicksNearTheDoublesLimitAreFiniteAndTrue) {
  std::string svg;
  const auto check = [](const std::vector<std::string>& labels) {
    ASSERT_GE(labels.size(), 2u);
    for (const std::string& label : labels) {
      char* end = nullptr;
      const double v = std::strtod(label.c_str(), &end);
      EXPECT_TRUE(std::isfinite(v) && *end == '\0') << label;
    }
  };
  render(shaped_record(500, largest, most_negative, double_max), "e", svg);
  const std::vector<std::string> labels = value_tick_labels(svg);
  check(labels);
  // Within a panel the labels rise; the three panels follow each other.
  int rises = 0;
  for (std::size_t k = 1; k < labels.size(); ++k)
    rises += labels[k] != labels[k - 1];
  EXPECT_GE(rises, static_cast<int>(labels.size()) - 3);

  varnex::PlotSummary summary;
  for (int i = 0; i < 10; ++i) {
    const double rms[3] = {1.797e308, 1.0, 2.0};
    const double peak[3] = {1.797e308, 1.797e308, 4.0};
    summary.add_record(1, i, rms, peak);
  }
  summary.render("e", "G", svg);
  const std::vector<std::string> summary_labels = value_tick_labels(svg);
  check(summary_labels);
  std::set<std::string> distinct(summary_labels.begin(), summary_labels.end());
  EXPECT_GE(distinct.size(), 4u);
}

// The summary page of `records` whose rms and peak come from `rms` and
// `peak` (record index, channel).
template <typename Rms, typename Peak>
std::string summary_page(int records, Rms rms, Peak peak) {
  varnex::PlotSummary summary;
  for (int i = 0; i < records; ++i) {
    const double r[3] = {rms(i, 0), rms(i, 1), rms(i, 2)};
    const double p[3] = {peak(i, 0), peak(i, 1), peak(i, 2)};
    summary.add_record(1, i + 1, r, p);
  }
  std::string svg;
  summary.render("e", "m/sec^2", svg);
  return svg;
}

// x's rms has one outlier (0.5 among 0.1); y's rms is x's but for it, so
// the two coincide on every other record; z sits at 1000. Each of the six
// traces (x, y, z by rms, peak) has a panel of its own, no panel overlaps
// another, and x's outlier rises far above its neighbours.
TEST(SummaryPage, AnOutlierStandsOutBesideAFarLevelAndNoTraceHidesAnother) {
  constexpr int kRecords = 20;
  constexpr int kOutlier = 7;
  const auto rms = [](int i, int ch) {
    if (ch == 2) return 1000.0;
    return ch == 0 && i == kOutlier ? 0.5 : 0.1;
  };
  const auto peak = [](int i, int ch) { return ch == 2 ? 3000.0 : 0.3 + i; };
  const std::vector<SvgPanel> panels =
      summary_panels(summary_page(kRecords, rms, peak));
  ASSERT_EQ(6u, panels.size());
  std::set<std::string> colours;
  for (std::size_t k = 0; k < panels.size(); ++k) {
    SCOPED_TRACE(k);
    const SvgPanel& p = panels[k];
    EXPECT_EQ(static_cast<std::size_t>(kRecords), p.points.size());
    colours.insert(p.colour);
    for (const auto& [x, y] : p.points) {
      EXPECT_TRUE(x > p.area.left && x < p.area.left + p.area.width) << x;
      EXPECT_TRUE(y > p.area.top && y < p.area.top + p.area.height) << y;
    }
    for (std::size_t j = 0; j < k; ++j) {
      const varnex::PlotArea& a = p.area;
      const varnex::PlotArea& b = panels[j].area;
      const bool apart = a.left >= b.left + b.width ||
                         b.left >= a.left + a.width ||
                         a.top >= b.top + b.height || b.top >= a.top + a.height;
      EXPECT_TRUE(apart) << "panels " << j << " and " << k << " overlap";
    }
  }
  EXPECT_EQ(3u, colours.size()) << "each channel in its own colour";
  // The first panel is x's rms: the outlier at least half the panel's
  // height above every other record.
  const SvgPanel& x_rms = panels[0];
  const double outlier_y = x_rms.points[kOutlier].second;
  for (int i = 0; i < kRecords; ++i) {
    if (i == kOutlier) continue;
    EXPECT_GT(x_rms.points[static_cast<std::size_t>(i)].second - outlier_y,
              x_rms.area.height / 2)
        << "record " << i;
  }
}

// For every panel: the tick labels are finite numbers, the lowest at or
// below the smallest value drawn and the highest at or above the largest,
// and true: the line through the outer ticks (value against height) puts
// every drawn value where its point is.
TEST(SummaryPage, TicksCoverTheValuesAndAreTrue) {
  const struct {
    const char* name;
    double (*value)(int i);
  } cases[] = {
      {"small spread", [](int i) { return 0.175 + 0.001 * (i * 7 % 20); }},
      {"far from zero", [](int i) { return 9.78 + 0.0005 * (i % 13); }},
      {"wide", [](int i) { return i == 3 ? 1.0e6 : 0.5 * i; }},
      {"tiny", [](int i) { return 1e-300 * (1 + i % 5); }},
      {"constant", [](int) { return 2.0; }},
      {"zero", [](int) { return 0.0; }},
      {"negative", [](int i) { return -40.0 + i; }},
  };
  for (const auto& c : cases) {
    for (const int records : {1, 2, 17}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(records));
      const auto value = [&](int i, int) { return c.value(i); };
      const std::vector<SvgPanel> panels =
          summary_panels(summary_page(records, value, value));
      ASSERT_EQ(6u, panels.size());
      double lo = kInf, hi = -kInf;
      for (int i = 0; i < records; ++i) {
        lo = std::min(lo, c.value(i));
        hi = std::max(hi, c.value(i));
      }
      for (const SvgPanel& p : panels) {
        ASSERT_GE(p.ticks.size(), 2u);
        ASSERT_EQ(static_cast<std::size_t>(records), p.points.size());
        double tick_lo = kInf, tick_hi = -kInf;
        for (const auto& [v, y] : p.ticks) {
          EXPECT_TRUE(std::isfinite(v));
          tick_lo = std::min(tick_lo, v);
          tick_hi = std::max(tick_hi, v);
        }
        EXPECT_LE(tick_lo, lo);
        EXPECT_GE(tick_hi, hi);
        const auto [v0, y0] = p.ticks.front();
        const auto [v1, y1] = p.ticks.back();
        for (int i = 0; i < records; ++i) {
          const double expected_y =
              y0 + (c.value(i) - v0) / (v1 - v0) * (y1 - y0);
          EXPECT_NEAR(expected_y, p.points[static_cast<std::size_t>(i)].second,
                      0.3)
              << "record " << i;
        }
      }
    }
  }
}

TEST(RecordPage, RecordsWithoutWrittenSamplesSaySo) {
  std::string svg;
  render(shaped_record(0, constant, constant, constant), "e", svg);
  EXPECT_NE(svg.find("No samples"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_NE(svg.find("Event 17, block 2"), std::string::npos);
  // One written sample is drawn, as a point.
  render(shaped_record(1, constant, constant, constant), "e", svg);
  EXPECT_EQ(svg.find("No samples"), std::string::npos);
  EXPECT_NE(svg.find("<circle"), std::string::npos);
}

TEST(RecordPage, PanelsCountTheValuesLeftOut) {
  std::string svg;
  render(shaped_record(3'700, noisy, all_nan, constant), "e", svg);
  // noisy: every 37th NaN (k = 0 included), every 101st infinite unless
  // also a multiple of 37.
  std::int64_t expected = 0;
  for (std::size_t k = 0; k < 3'700; ++k)
    expected += std::isfinite(noisy(k, 0)) ? 0 : 1;
  std::string count_text = std::to_string(expected);
  count_text += " infinite or NaN values not drawn<";
  EXPECT_NE(svg.find(count_text), std::string::npos);
  EXPECT_NE(svg.find(">3700 infinite or NaN values not drawn<"),
            std::string::npos);
  EXPECT_NE(svg.find("no finite value to draw"), std::string::npos);
}

#if VARNEX_HAVE_LIBPNG

TEST(RecordPage, RendersAKnownShapeWhereItBelongs) {
  if (!have_tool("rsvg-convert")) {
    GTEST_SKIP() << "rsvg-convert not found (Debian package librsvg2-bin)";
  }
  TempDir dir;
  constexpr std::size_t kSamples = 300'000;
  std::string svg;
  render(shaped_record(kSamples, sine2, constant, spike), "shape", svg);
  write_file(dir / "shape.svg", svg);
  ASSERT_EQ(run("rsvg-convert -o " + quoted(dir / "shape.png") + " " +
                quoted(dir / "shape.svg")),
            0);
  Image img;
  ASSERT_TRUE(read_png(dir / "shape.png", img));
  expect_known_shape(img, kSamples);
}

#else

TEST(RecordPage, RendersAKnownShapeWhereItBelongs) {
  GTEST_SKIP() << "built without libpng (Debian package libpng-dev): the "
                  "rendered picture cannot be read";
}

#endif

}  // namespace
}  // namespace varnex_test
