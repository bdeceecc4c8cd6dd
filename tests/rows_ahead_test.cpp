// Rows taken ahead by a worker against the scanner alone: the same channel
// files, summary files and console for exports whose data sections hold,
// before and after the line where the worker starts, every kind of line the
// scanner treats apart: other lines, rows of another shape, short rows that
// outnumber the worker's estimate, pieces of long lines, NUL bytes, more
// rows than announced, a record cut short by the next one, a file that ends
// inside a row, and rows whose time does not parse (they keep the time their
// slot held).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Varnex_data.hpp"
#include "background_writer.hpp"
#include "program_runner.hpp"
#include "record_scanner.hpp"
#include "run_state.hpp"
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
  std::uint64_t rows_taken_ahead = 0;
};

// Scans `input` in-process with rows taken ahead for records of at least
// `ahead_min` samples (INT32_MAX: never), mean removal and conversion on.
Outcome scan_with(const std::string& input, std::int32_t ahead_min) {
  TempDir dir;
  write_file(dir / "in.txt", input);
  auto state = std::make_unique<RunState>();
  RunState& s = *state;
  s.input_name = (dir / "in.txt").string();
  s.output_prefix = (dir / "run").string();
  s.options.mean_removal = 1;
  s.options.scale_factor = 1.0 / 9.80665;
  s.writer_threads.workers_wanted = 1;  // a worker even on one processor
  s.writer_threads.ahead_min_samples = ahead_min;
  s.console.interactive = false;
  EXPECT_EQ(0, s.input_file.open(s.input_name));
  EXPECT_EQ(0, s.console.out.open((dir / "console.txt").string()));
  EXPECT_TRUE(varnex::open_summary_files(s));
  varnex::scan_records(s);
  varnex::settle_channel_files(s);
  varnex::finish_summary_files(s);
  s.console.out.close();
  Outcome o;
  o.rows_taken_ahead = s.writer_threads.rows_taken_ahead;
  for (auto [name, bytes] : files_in(dir.path(), {"in.txt"})) {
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

}  // namespace
}  // namespace varnex_test
