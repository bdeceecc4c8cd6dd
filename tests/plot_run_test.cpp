// The pictures of the command line's --plot, through the built program and
// through the writer itself: the files and their names, well-formed SVG
// that a real renderer draws with the known shape where it belongs, the
// envelope against the channel file it was drawn beside, the units and the
// numbers of the RMS and peak files, and the failures reported as for every
// output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Varnex_data.hpp"
#include "picture_support.hpp"
#include "program_runner.hpp"
#include "record_plot.hpp"
#include "record_scanner.hpp"
#include "run_state.hpp"

namespace varnex_test {
namespace {

// "Event ..." header of a record of `count` announced samples.
std::string header(int event, int block, long count) {
  char text[160];
  std::snprintf(
      text, sizeof text,
      "Event number: %d of OnOff block: %d\r\nNumber of samples: %ld\r\n"
      "Seconds,X,Y,Z\r\n",
      event, block, count);
  return text;
}

void append_row(std::string& out, double t, double x, double y, double z) {
  char text[128];
  std::snprintf(text, sizeof text, "%.6e,%.6e,%.6e,%.6e\r\n", t, x, y, z);
  out += text;
}

// Record 1.1: `written` samples of the known shape after a first row (which
// is never written); record 1.2: one sample, so none written; record 1.3:
// none at all (a line that is not a sample ends it).
std::string shape_export(std::size_t written) {
  std::string text = header(1, 1, static_cast<long>(written + 1));
  text.reserve(written * 56 + 400);
  append_row(text, 0.0, 0.0, 0.0, 0.0);
  for (std::size_t k = 0; k < written; ++k) {
    append_row(text, 1e-3 * static_cast<double>(k + 1), sine2(k, written),
               constant(k, written), spike(k, written));
  }
  text += header(2, 1, 1);
  append_row(text, 0.0, 1.0, 2.0, 3.0);
  text += header(3, 1, 0);
  text += "\r\n";
  return text;
}

TEST(PlotRun, KnownShapeIsDrawnWhereItBelongsAndEmptyRecordsSaySo) {
  if (!have_tool("xmllint") || !have_tool("rsvg-convert")) {
    GTEST_SKIP() << "xmllint or rsvg-convert not found (Debian packages "
                    "libxml2-utils, librsvg2-bin)";
  }
  constexpr std::size_t kWritten = 300'000;
  TempDir dir;
  write_file(dir / "shape.txt", shape_export(kWritten));
  const RunResult result =
      run_program(dir.path(), "", {"--plot", "-o", "out", "shape.txt"});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);

  for (const char* name : {"shape_1.1.svg", "shape_1.2.svg", "shape_1.3.svg",
                           "shape_summary.svg"}) {
    SCOPED_TRACE(name);
    const fs::path svg = dir / "out" / name;
    ASSERT_TRUE(fs::exists(svg));
    EXPECT_EQ(0, run("xmllint --noout " + quoted(svg)));
    const fs::path png = dir / "out" / (std::string(name) + ".png");
    EXPECT_EQ(0, run("rsvg-convert -o " + quoted(png) + " " + quoted(svg)));
    EXPECT_GT(fs::file_size(png), 0u);
  }
  // Record 1.2 wrote no sample (its only one is the first, never written);
  // record 1.3 had none.
  for (const char* name : {"shape_1.2.svg", "shape_1.3.svg"}) {
    EXPECT_NE(std::string::npos,
              read_file(dir / "out" / name).find(">No samples"))
        << name;
  }
  EXPECT_EQ(std::string::npos,
            read_file(dir / "out/shape_1.1.svg").find("No samples"));
  EXPECT_NE(std::string::npos,
            read_file(dir / "out/shape_summary.svg").find(" 3 records,"));

#if VARNEX_HAVE_LIBPNG
  Image img;
  ASSERT_TRUE(read_png(dir / "out/shape_1.1.svg.png", img));
  expect_known_shape(img, kWritten);
#else
  GTEST_SKIP() << "built without libpng (Debian package libpng-dev): the "
                  "rendered picture cannot be read";
#endif
}

// "%9.4g" without its padding.
std::string trimmed(const std::string& field) {
  const std::size_t first = field.find_first_not_of(' ');
  return first == std::string::npos ? "" : field.substr(first);
}

// The tab-separated fields of each line of an RMS or peak file.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    std::vector<std::string> fields;
    const std::string line = text.substr(start, nl - start);
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos;
         from = tab + 1)
      fields.push_back(trimmed(line.substr(from, tab - from)));
    fields.push_back(trimmed(line.substr(from)));
    for (std::string& f : fields)
      while (!f.empty() && f.back() == ' ') f.pop_back();
    rows.push_back(fields);
  }
  return rows;
}

TEST(PlotRun, PanelsShowTheUnitAndTheNumbersOfTheRmsAndPeakFiles) {
  const struct {
    std::vector<std::string> options;
    const char* unit;
  } cases[] = {
      {{}, "m/sec^2"},
      {{"-c"}, "G"},
      {{"-t", "strain", "-m"}, "strain"},
      {{"--type=strain", "-c"}, "microstrain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    TempDir dir;
    write_file(dir / "a.txt", sample_export());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--plot", "-q", "a.txt"});
    const RunResult run = run_program(dir.path(), "", args);
    ASSERT_EQ(0, run.status) << run.err;
    const std::string in_unit = std::string("values in ") + c.unit;
    EXPECT_NE(std::string::npos,
              read_file(dir / "a_summary.svg").find(in_unit));

    // event, block, x, y, z (and the overall rms, not drawn)
    const auto rms = rows_of(read_file(dir / "a_rms.txt"));
    const auto peak = rows_of(read_file(dir / "a_peak.txt"));
    ASSERT_EQ(3u, rms.size());
    ASSERT_EQ(3u, peak.size());
    for (std::size_t r = 0; r < rms.size(); ++r) {
      const std::string name = "a_" + rms[r][1] + "." + rms[r][0] + ".svg";
      const std::string svg = read_file(dir / name);
      ASSERT_NE("", svg) << name;
      EXPECT_NE(std::string::npos, svg.find(in_unit)) << name;
      for (int ch = 0; ch < 3; ++ch) {
        const auto k = static_cast<std::size_t>(ch + 2);
        const std::string title = "rms " + rms[r][k] + " " + c.unit +
                                  ", peak " + peak[r][k] + " " + c.unit + "<";
        EXPECT_NE(std::string::npos, svg.find(title)) << name << ": " << title;
      }
    }
  }
}

// The writer fills the envelopes with the values it writes: each column's
// min and max are those of the lines of the channel file that fall in it,
// by the same rule (line k of N in column k * kPlotColumns / N). The record
// has mean removal, conversion and times that now and then fall back or
// stand still, whose samples are not written.
TEST(PlotRun, EnvelopeHoldsTheMinAndMaxOfTheWrittenLinesOfEachColumn) {
  constexpr long kRows = 300'001;
  std::mt19937_64 rng(13);
  std::normal_distribution<double> value(0.0, 2.0);
  std::uniform_int_distribution<int> odd(0, 499);
  std::string text = header(4, 2, kRows);
  double t = 0.0;
  for (long i = 0; i < kRows; ++i) {
    const int o = odd(rng);
    t += o == 0 ? -0.25 : o == 1 ? 0.0 : 1e-3;
    append_row(text, t, value(rng), 5.0 + value(rng),
               o == 2 ? 40.0 : value(rng));
  }
  TempDir dir;
  write_file(dir / "in.txt", text);

  varnex::RunState state;
  state.console.silence();
  state.input_name = (dir / "in.txt").string();
  state.output_prefix = (dir / "run").string();
  state.options.scale_factor = varnex::kAccelToG;
  state.options.mean_removal = 1;
  state.plots = std::make_unique<varnex::PlotState>();
  state.plots->unit = "G";
  ASSERT_EQ(0, state.input_file.open(state.input_name));
  ASSERT_TRUE(varnex::open_summary_files(state));
  varnex::scan_records(state);
  varnex::finish_summary_files(state);
  ASSERT_EQ(1u, state.records_written);
  ASSERT_FALSE(state.output_incomplete);

  const char* channel_files[3] = {"run_x_2.4", "run_y_2.4", "run_z_2.4"};
  for (int ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(channel_files[ch]);
    const varnex::PlotEnvelope& e = state.plots->channels[ch];
    const std::string file = read_file(dir / channel_files[ch]);
    std::vector<double> times, values;
    for (const char* p = file.c_str(); *p != '\0';) {
      char* end = nullptr;
      times.push_back(std::strtod(p, &end));
      values.push_back(std::strtod(end, &end));
      p = std::strchr(end, '\n') + 1;
    }
    const auto n = static_cast<std::int64_t>(values.size());
    ASSERT_GT(n, 290'000);
    ASSERT_LT(n, kRows - 1);  // some times fell back or stood still
    ASSERT_EQ(n, e.expected());
    ASSERT_EQ(n, e.added());
    ASSERT_EQ(varnex::kPlotColumns, e.column_count());

    std::vector<double> lo(varnex::kPlotColumns, HUGE_VAL),
        hi(varnex::kPlotColumns, -HUGE_VAL);
    std::vector<double> first_time(varnex::kPlotColumns, NAN);
    for (std::int64_t k = 0; k < n; ++k) {
      const auto c = static_cast<std::size_t>(k * varnex::kPlotColumns / n);
      const auto u = static_cast<std::size_t>(k);
      if (std::isnan(first_time[c])) first_time[c] = times[u];
      lo[c] = std::min(lo[c], values[u]);
      hi[c] = std::max(hi[c], values[u]);
    }
    // The file holds each value rounded to six decimals; rounding keeps
    // the order, so the rounded min of a column is the min of its lines.
    const auto rounded = [](double v) {
      char text[512];
      std::snprintf(text, sizeof text, "%f", v);
      return std::strtod(text, nullptr);
    };
    for (std::int32_t c = 0; c < varnex::kPlotColumns; ++c) {
      const auto u = static_cast<std::size_t>(c);
      ASSERT_EQ(lo[u], rounded(e.column_min(c)))
          << "column " << c << " " << hexfloat(e.column_min(c));
      ASSERT_EQ(hi[u], rounded(e.column_max(c)))
          << "column " << c << " " << hexfloat(e.column_max(c));
      ASSERT_EQ(first_time[u], rounded(e.column_time(c))) << "column " << c;
    }
  }
}

TEST(PlotRun, PicturesThatCannotBeWrittenAreReportedWithStatus3) {
  const struct {
    const char* what;
    const char* name;  // in the run's folder
    bool full_device;  // a link to /dev/full, else a folder
  } cases[] = {
      {"a record's picture is a folder", "a_1.2.svg", false},
      {"the summary page is a folder", "a_summary.svg", false},
      {"a record's picture on a full disk", "a_1.3.svg", true},
      {"the summary page on a full disk", "a_summary.svg", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.full_device && !fs::exists("/dev/full")) continue;
    TempDir dir;
    write_file(dir / "a.txt", sample_export());
    if (c.full_device) {
      fs::create_symlink("/dev/full", dir / c.name);
    } else {
      fs::create_directory(dir / c.name);
    }
    const RunResult run =
        run_program(dir.path(), "", {"--plot", "-q", "a.txt"});
    EXPECT_EQ(3, run.status);
    EXPECT_EQ(0u, run.err.find(std::string("Varnex_data: ") + c.name + ": "))
        << run.err;
    EXPECT_EQ(1u, occurrences(run.err, "\n")) << run.err;
    // Everything else is written.
    for (const char* other : {"a_1.1.svg", "a_x_1.2", "a_z_1.3", "a_rms.txt"}) {
      if (std::string(other) == c.name) continue;
      EXPECT_TRUE(fs::is_regular_file(dir / other)) << other;
    }
    EXPECT_EQ(3u, occurrences(read_file(dir / "a_rms.txt"), "\n"));
  }
}

TEST(PlotRun, AnExportNamedLikeAPictureOfTheBatchIsRefused) {
  TempDir dir;
  write_file(dir / "a.txt", sample_export());
  for (const char* name : {"a_1.2.svg", "a_summary.svg"}) {
    SCOPED_TRACE(name);
    write_file(dir / name, "<svg/>");
    const RunResult run =
        run_program(dir.path(), "", {"--plot", "a.txt", name});
    EXPECT_EQ(2, run.status);
    std::string reason = "\"";
    reason += name;
    reason += "\" is an output of \"a.txt\"";
    EXPECT_NE(std::string::npos, run.err.find(reason)) << run.err;
    EXPECT_FALSE(fs::exists(dir / "a_x_1.1"));
  }
}

}  // namespace
}  // namespace varnex_test
