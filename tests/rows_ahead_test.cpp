// Rows taken ahead by a worker against the scanner alone: the same channel
// files, summary files and console for exports whose data sections hold,
// before and after the line where the worker starts, every kind of line the
// scanner treats apart: other lines, rows of another shape, short rows that
// outnumber the worker's estimate, pieces of long lines, NUL bytes, more
// rows than announced, a record cut short by the next one, a file that ends
// inside a row, and rows whose time does not parse (they keep the time their
// slot held).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Varnex_data.hpp"
#include "channel_pipeline.hpp"
#include "program_runner.hpp"
#include "record_scanner.hpp"
#include "record_writer.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"
#include "test_support.hpp"

namespace varnex_test {
namespace {

using varnex::RunState;

// Row i of a record in the recorder's shape ("%e,%e,%e,%e"), values of
// both signs.
std::string recorder_row(std::int64_t i, const char* end = "\n") {
  char text[128];
  const double t = static_cast<double>(i) / 1000.0;
  std::snprintf(text, sizeof text, "%e,%e,%e,%e%s", t,
                static_cast<double>((i * 7919) % 2001 - 1000) / 997.0,
                -1.5 + static_cast<double>(i % 13) / 7.0,
                9.8 + static_cast<double>((i * 31) % 17) / 1000.0, end);
  return text;
}

std::string header(int event, std::int64_t announced) {
  return "Event number: " + std::to_string(event) + " of OnOff block: 1\n" +
         "Number of samples: " + std::to_string(announced) +
         "\nSeconds,X,Y,Z\n";
}

// A record of `rows` lines, row i given by `line(i)` (a recorder row unless
// the case puts something else there).
std::string record(int event, std::int64_t announced, std::int64_t rows,
                   const std::function<std::string(std::int64_t)>& line) {
  std::string text = header(event, announced);
  for (std::int64_t i = 0; i < rows; ++i) text += line(i);
  return text;
}

struct Outcome {
  std::string files;  // every output file's name and bytes
  Files by_name;      // the same, file by file
  std::uint64_t rows_taken_ahead = 0;
};

// Scans `input` in-process with rows taken ahead for records of at least
// `ahead_min` samples (INT32_MAX: never), mean removal and conversion on.
// With `waits_for_all` the scanner takes the worker's whole share, so that
// which rows the worker takes does not depend on the threads' timing. A
// `chunk` of samples other than 0 sets the writer's chunks, and with them
// the workers' scratch memory, which the worker reads the file into.
Outcome scan_with(const std::string& input, std::int32_t ahead_min,
                  bool waits_for_all = true, std::int32_t chunk = 0) {
  TempDir dir;
  write_file(dir / "in.txt", input);
  auto state = std::make_unique<RunState>();
  RunState& s = *state;
  s.input_name = (dir / "in.txt").string();
  s.output_prefix = (dir / "run").string();
  s.options.mean_removal = 1;
  s.options.scale_factor = 1.0 / 9.80665;
  s.parallel_work.workers_wanted = 1;  // a worker even on one processor
  s.parallel_work.ahead_min_samples = ahead_min;
  s.parallel_work.ahead_waits_for_all = waits_for_all;
  if (chunk > 0) s.parallel_work.chunk_samples = chunk;
  s.console.interactive = false;
  EXPECT_EQ(0, s.input_file.open(s.input_name));
  EXPECT_EQ(0, s.console.out.open(s.outputs, (dir / "console.txt").string()));
  EXPECT_TRUE(varnex::open_summary_files(s));
  varnex::scan_records(s);
  varnex::settle_channel_files(s);
  varnex::finish_summary_files(s);
  s.console.out.close();
  Outcome o;
  o.rows_taken_ahead = s.parallel_work.rows_taken_ahead;
  o.by_name = files_in(dir.path(), {"in.txt"});
  for (auto [name, bytes] : o.by_name) {
    // The console names the folder, which differs from run to run.
    const std::string folder = dir.path().string();
    for (std::size_t at; (at = bytes.find(folder)) != std::string::npos;)
      bytes.replace(at, folder.size(), "<dir>");
    o.files += "== " + name + "\n" + bytes;
  }
  return o;
}

struct AheadCase {
  const char* what;
  std::string input;
  bool taken_ahead;  // whether the worker's rows are expected to be used
};

TEST(RowsAhead, GiveWhatTheScannerAloneGives) {
  constexpr std::int64_t n = 6000;
  const auto plain = [](std::int64_t i) { return recorder_row(i); };
  // Replaces row `at` (a fraction of n) by `text`.
  const auto with = [&](double at, std::string text) {
    const auto k = static_cast<std::int64_t>(at * n);
    return [=](std::int64_t i) { return i == k ? text : recorder_row(i); };
  };
  const AheadCase cases[] = {
      {"recorder rows only", record(1, n, n, plain) + "\n", true},
      {"CR LF rows",
       record(1, n, n, [](std::int64_t i) { return recorder_row(i, "\r\n"); }),
       true},
      {"other lines before the worker's start",
       record(1, n, n + 3,
              [](std::int64_t i) {
                return i % 1500 == 7 ? std::string("\n# note\n")
                                     : recorder_row(i);
              }),
       true},
      {"a row of another shape after the worker's start",
       record(1, n, n, with(0.8, "1.5,2,-3,4e0\n")), true},
      {"a row of another shape lacking channels after the start",
       record(1, n, n, with(0.85, "2e+0,1\n")), true},
      {"short rows before the start outnumber the worker's estimate",
       record(1, n, n,
              [](std::int64_t i) {
                return i < 2500 ? std::string("0e+0,1,0,0\n") : recorder_row(i);
              }),
       false},
      {"a long line cut into pieces before the start",
       record(1, n, n, with(0.2, std::string(150, '7') + "e+0,1,2,3\n")), true},
      {"a NUL byte in a row after the start",
       record(1, n, n, with(0.9, std::string("1.0e+00,\0", 9) + "2,3,4\n")),
       true},
      {"more recorder rows than announced, then the next record",
       record(1, n - 40, n, plain) + record(2, 50, 50, plain), false},
      // The next record's rows count as the first one's until its count is
      // reached, so the worker's rows pass it.
      {"a record cut short by the next one",
       record(1, n, n / 2 + 200, plain) + record(2, n, n, plain), false},
      {"the file ends inside a row",
       record(1, n + 10, n, plain) + recorder_row(n).substr(0, 20), true},
      // Such a row keeps the time its slot held from the record before.
      {"a row whose time does not parse, after the worker's rows",
       record(1, 2 * n, 2 * n, plain) +
           record(2, n, n, with(0.9, "x.5e+00,1,2,3\n")),
       true},
      // The short rows make the scanner reach the worker's slots, whose
      // rows are dropped, wherever the worker has got to by then.
      {"rows whose time does not parse, among dropped rows",
       record(1, 2 * n, 2 * n, plain) +
           record(2, n, n,
                  [](std::int64_t i) {
                    if (i % 500 == 499) return std::string("?e+0,1,2,3\n");
                    return i < 2500 ? std::string("0e+0,1,0,0\n")
                                    : recorder_row(i);
                  }),
       true},
      {"two long records and a short one",
       record(1, n, n, plain) + record(2, 2 * n, 2 * n, plain) +
           record(3, 30, 30, plain),
       true},
  };
  for (const AheadCase& c : cases) {
    const Outcome alone = scan_with(c.input, INT32_MAX);
    const Outcome ahead = scan_with(c.input, 1000);
    EXPECT_EQ(0u, alone.rows_taken_ahead) << c.what;
    EXPECT_EQ(c.taken_ahead, ahead.rows_taken_ahead > 0) << c.what;
    EXPECT_TRUE(same_bytes(alone.files, ahead.files)) << c.what;
  }
}

// A record larger than the worker's buffer, so that its rows cross the
// buffer's end many times.
TEST(RowsAhead, ALargeRecordAsTheScannerAloneReadsIt) {
  constexpr std::int64_t n = 4'100'000 / 20;
  const std::string input =
      record(1, n, n, [](std::int64_t i) { return recorder_row(i); });
  const Outcome alone = scan_with(input, INT32_MAX);
  const Outcome ahead = scan_with(input, 1000);
  EXPECT_GT(ahead.rows_taken_ahead, static_cast<std::uint64_t>(n / 4));
  EXPECT_TRUE(same_bytes(alone.files, ahead.files));
}

// Workers with scratch memory smaller than the few kilobytes the worker
// looks through for its first line start (the writer's chunks of a single
// sample): it looks through what its buffer holds, and takes rows as the
// scanner would, from a buffer that holds a few rows at a time.
TEST(RowsAhead, AWorkerWithLittleScratchMemoryReadsNoFurtherThanItHolds) {
  constexpr std::int64_t n = 6000;
  const std::string input =
      record(1, n, n, [](std::int64_t i) { return recorder_row(i); });
  const Outcome alone = scan_with(input, INT32_MAX);
  const Outcome ahead = scan_with(input, 1000, true, 1);
  EXPECT_GT(ahead.rows_taken_ahead, 0u);
  EXPECT_TRUE(same_bytes(alone.files, ahead.files));
}

// The scanner stops the worker where its rows begin and reads on from
// where the worker got to. The record's first row is short, so the worker's
// estimate puts its start early and leaves it most of the rows: it is
// still at work when the scanner arrives, having taken none, some or most
// of them, depending on the threads' timing. Every round must give the
// files of the scanner alone.
TEST(RowsAhead, AWorkerStoppedMidwayLeavesTheRestToTheScanner) {
  constexpr std::int64_t n = 4'100'000 / 20;
  const std::string input = record(1, n, n, [](std::int64_t i) {
    return i == 0 ? std::string("0e+0,1,0,0\n") : recorder_row(i);
  });
  const Outcome alone = scan_with(input, INT32_MAX);
  for (int round = 0; round < 3; ++round) {
    const Outcome stopped = scan_with(input, 1000, false);
    EXPECT_LT(stopped.rows_taken_ahead, static_cast<std::uint64_t>(n * 4 / 5))
        << "round " << round;
    EXPECT_TRUE(same_bytes(alone.files, stopped.files)) << "round " << round;
  }
}

// A record's rows as the store keeps them, and the channel files that
// follow from them by their definition: each channel's mean is its values
// added from the first row on, in row order, over the count; every row
// after the first whose time rises gives a line.
struct ExpectedRecord {
  std::string text;  // the record in the export
  std::vector<std::array<double, 4>> rows;

  void add(const std::string& row, double scale) {
    text += row;
    std::array<double, 4> v{};
    EXPECT_EQ(4, std::sscanf(row.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1],
                             &v[2], &v[3]));
    for (int k = 1; k < 4; ++k) v[k] *= scale;
    rows.push_back(v);
  }

  std::string file(int channel) const {
    double sum = 0.0;
    for (const auto& v : rows) sum += v[channel];
    const double mean = sum / static_cast<double>(rows.size());
    std::string bytes;
    char line[160];
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (!(rows[i][0] > rows[i - 1][0])) continue;
      std::snprintf(line, sizeof line,
                    channel == 1 ? "%lf %lf \n" : "%lf %lf\n", rows[i][0],
                    rows[i][channel] - mean);
      bytes += line;
    }
    return bytes;
  }
};

// Each record's means, against the definition, for three records in a row:
// a long one whose later rows a worker takes, a short one that the scanner
// takes alone and that starts with rows of another shape (taken one at a
// time), and another long one. The short record's slots beyond its own
// still hold the first record's values. A sum that went on from an earlier
// record, or that left out or repeated rows, would shift a whole file.
TEST(RowsAhead, EachRecordsMeansAreItsOwnValuesAddedInOrder) {
  const double scale = 1.0 / 9.80665;
  const auto big_row = [](std::int64_t i) {
    char text[128];
    // Values of 1e9 and more beside small ones, so that the order of the
    // additions shows in the last digits of the mean.
    std::snprintf(
        text, sizeof text, "%e,%e,%e,%e\n", static_cast<double>(i) / 1000.0,
        static_cast<double>((i * 7919) % 2001 - 1000) * 1.000001e9,
        -1.5 + static_cast<double>(i % 13) / 7.0,
        (i % 2 == 0 ? 3.3e10 : -3.3e10) + static_cast<double>(i % 17) / 3.0);
    return std::string(text);
  };
  const auto other_row = [](std::int64_t i) {
    char text[128];
    std::snprintf(text, sizeof text, "%.3e,%.17g,%.17g,%.17g\n",
                  static_cast<double>(i) / 1000.0, 2.5 + static_cast<double>(i),
                  -7.25, 1e-3 * static_cast<double>(i));
    return std::string(text);
  };
  const std::int64_t counts[3] = {6000, 900, 3000};
  ExpectedRecord records[3];
  std::string input;
  for (int r = 0; r < 3; ++r) {
    ExpectedRecord& e = records[r];
    e.text = header(r + 1, counts[r]);
    for (std::int64_t i = 0; i < counts[r]; ++i)
      e.add(r == 1 && i < 3 ? other_row(i) : big_row(i * (r + 3)), scale);
    input += e.text;
  }
  const Outcome ahead = scan_with(input, 1000);
  EXPECT_GT(ahead.rows_taken_ahead, 0u);
  for (int r = 0; r < 3; ++r) {
    for (int channel = 1; channel < 4; ++channel) {
      const std::string name =
          varnex::channel_file_name("run", "xyz"[channel - 1], 1, r + 1);
      ASSERT_TRUE(ahead.by_name.count(name)) << name;
      EXPECT_EQ(records[r].file(channel), ahead.by_name.at(name)) << name;
    }
  }
}

// A record that fills the store, of rows longer than the worker's estimate
// assumes: the worker's slots start that much further on, so that its last
// rows lie past the store's capacity until they move down. All rows but the
// last three share time 0, which keeps the files small; those three, the
// last of the record, rise and are written with the means of every row.
TEST(RowsAhead, ARecordThatFillsTheStoreKeepsItsLastRows) {
  const auto n = static_cast<std::int64_t>(varnex::kStoreCapacity);
  const std::string same_time =
      "0.000000e+00,-1.234567e+00,-2.000001e-03,-9.806650e+00\n";
  const std::string last[3] = {
      "1.000000e+00,-2.500000e+00,-1.000000e-03,-9.000000e+00\n",
      "2.000000e+00,-3.500000e+00,-3.000000e-03,-8.000000e+00\n",
      "3.000000e+00,-4.500000e+00,-4.000000e-03,-7.000000e+00\n"};
  std::string input = header(1, n);
  input.reserve(input.size() + static_cast<std::size_t>(n) * same_time.size());
  for (std::int64_t i = 0; i + 3 < n; ++i) input += same_time;
  for (const std::string& row : last) input += row;

  // The x file by its definition: the mean of all n values, added in order.
  const double scale = 1.0 / 9.80665;
  const double same_x = -1.234567 * scale;
  const double last_x[3] = {-2.5 * scale, -3.5 * scale, -4.5 * scale};
  double sum = 0.0;
  for (std::int64_t i = 0; i + 3 < n; ++i) sum += same_x;
  for (const double x : last_x) sum += x;
  const double mean = sum / static_cast<double>(n);
  std::string x_file;
  char line[96];
  for (int k = 0; k < 3; ++k) {
    std::snprintf(line, sizeof line, "%lf %lf \n", k + 1.0, last_x[k] - mean);
    x_file += line;
  }

  const Outcome alone = scan_with(input, INT32_MAX);
  const Outcome ahead = scan_with(input, 1000);
  input = {};
  EXPECT_GT(ahead.rows_taken_ahead, static_cast<std::uint64_t>(n / 4));
  ASSERT_TRUE(ahead.by_name.count("run_x_1.1"));
  EXPECT_EQ(x_file, ahead.by_name.at("run_x_1.1"));
  EXPECT_TRUE(same_bytes(alone.files, ahead.files));
}

}  // namespace
}  // namespace varnex_test
