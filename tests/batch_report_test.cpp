// The command line's result lines, status line text and the status line's
// redraw policy, on a clock the test moves.
#include "batch_report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "summary_table.hpp"

namespace varnex {
namespace {

constexpr const char* kHeaderRow =
    "export,block,event,samples,unit,rms_x,rms_y,rms_z,rms_total,peak_x,"
    "peak_y,peak_z,status\r\n";

TEST(ResultLines, ExportAndBatch) {
  struct Case {
    ExportResult result;
    const char* line;
  } cases[] = {
      {{"data/run 1.txt", 12, 1, 48000, 0.524},
       "data/run 1.txt: 12 records written, 1 incomplete record dropped, 48000 "
       "samples, 0.52 s\n"},
      {{"a.txt", 1, 0, 1, 0.0},
       "a.txt: 1 record written, 0 incomplete records dropped, 1 sample, 0.00 "
       "s\n"},
      {{"a.txt", 0, 2, 0, 61.005},
       "a.txt: 0 records written, 2 incomplete records dropped, 0 samples, "
       "61.01 s\n"},
      {{"big.txt", 18446744073709551615u, 0, 18446744073709551615u, 1e5},
       "big.txt: 18446744073709551615 records written, 0 incomplete records "
       "dropped, "
       "18446744073709551615 samples, 100000.00 s\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, export_result_line(c.result));
  ExportResult cut{"a.txt", 40, 0, 3999960, 0.43};
  cut.files_not_written = 120;
  EXPECT_EQ(
      "a.txt: 40 records written, 0 incomplete records dropped, 3999960 "
      "samples, 120 files not written, 0.43 s\n",
      export_result_line(cut));
  ExportResult again{"a.txt", 1, 0, 2, 0.01};
  again.earlier_removed = 1;
  EXPECT_EQ(
      "a.txt: 1 record written, 0 incomplete records dropped, 2 samples, 1 "
      "earlier file removed, 0.01 s\n",
      export_result_line(again));
  cut.earlier_removed = 9;
  EXPECT_EQ(
      "a.txt: 40 records written, 0 incomplete records dropped, 3999960 "
      "samples, 120 files not written, 9 earlier files removed, 0.43 s\n",
      export_result_line(cut));

  EXPECT_EQ(
      "4 exports, 3 complete: 36 records written, 1 incomplete record dropped, "
      "144000 samples, 1.53 s\n",
      batch_closing_line({4, 3, 36, 1, 144000, 1.526}));
  EXPECT_EQ(
      "1 export, 0 complete: 0 records written, 0 incomplete records dropped, "
      "0 samples, 0.10 s\n",
      batch_closing_line({1, 0, 0, 0, 0, 0.1}));
  EXPECT_EQ(
      "2 exports, 2 complete: 6 records written, 0 incomplete records "
      "dropped, 1794 samples, 1 other file skipped, 0.02 s\n",
      batch_closing_line({2, 2, 6, 0, 1794, 0.02, 1}));
}

// The table's bytes: header, record rows, status rows; fields quoted only
// where RFC 4180 needs it; numbers that give back the same doubles.
TEST(SummaryTable, RowsQuotingAndNumbers) {
  const std::vector<RecordFigures> two = {
      {1, 2, 300, {0.1, 1.0 / 3.0, -0.0, 1e300}, {5e-324, 2.5, -1.0}},
      {-1, 2147483647, 0, {NAN, INFINITY, 0, 0}, {0, 0, 0}}};
  const std::vector<RecordFigures> none;
  const std::vector<ExportFigures> exports = {
      {"camp/day1/run1.txt", &two, ""},
      {"a,\"b\".txt", &none, "no record found"},
      {"cut.txt", &two, "input ended inside a record"},
      {"never.txt", nullptr, "not started"},
  };
  const std::string one =
      "1,2,300,G,0.10000000000000001,0.33333333333333331,-0,"
      "1.0000000000000001e+300,4.9406564584124654e-324,2.5,-1,ok\r\n";
  const std::string other = "-1,2147483647,0,G,nan,inf,0,0,0,0,0,ok\r\n";
  EXPECT_EQ(kHeaderRow + std::string("camp/day1/run1.txt,") + one +
                "camp/day1/run1.txt," + other +
                "\"a,\"\"b\"\".txt\",,,,,,,,,,,,no record found\r\n"
                "cut.txt," +
                one + "cut.txt," + other +
                "cut.txt,,,,,,,,,,,,input ended inside a record\r\n"
                "never.txt,,,,,,,,,,,,not started\r\n",
            summary_table_text(exports, "G"));
  // A name or a status with a line end is quoted too.
  const std::vector<ExportFigures> odd = {{"a\nb", nullptr, "x\r"}};
  EXPECT_EQ(std::string(kHeaderRow) + "\"a\nb\",,,,,,,,,,,,\"x\r\"\r\n",
            summary_table_text(odd, "G"));
}

TEST(ResultLines, ExportsNotStartedAfterAnInterruption) {
  const struct {
    std::vector<std::string> names;
    const char* text;
  } cases[] = {
      {{"a.txt"}, "1 export was not started: a.txt"},
      {{"a.txt", "b c.txt"}, "2 exports were not started: a.txt and b c.txt"},
      {{"1", "2", "3", "4", "5"},
       "5 exports were not started: 1, 2, 3, 4 and 5"},
      {{"1", "2", "3", "4", "5", "6", "7"},
       "7 exports were not started: 1, 2, 3, 4, 5 and 2 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, not_started_text(c.names));
}

TEST(ProgressText, UnitsFollowTheTotalAndTheRate) {
  struct Case {
    Progress progress;
    double rate;
    const char* text;
  } cases[] = {
      {{2, 5, 120'500'000, 800'000'000},
       95.3e6,
       "2 of 5 exports, 120.5 of 800.0 MB, 95.3 MB/s"},
      {{0, 1, 0, 999}, 0, "0 of 1 export, 0 of 999 B, 0.0 B/s"},
      {{1, 1, 1500, 1500}, 1499, "1 of 1 export, 1.5 of 1.5 kB, 1.5 kB/s"},
      {{7, 300, 2'250'000'000, 12'000'000'000},
       1.25e9,
       "7 of 300 exports, 2.2 of 12.0 GB, 1.2 GB/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, progress_text(c.progress, c.rate));
}

// A clock that moves only when the test says, and a sink that keeps what
// the status line sent.
struct Screen {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> writes;

  ProgressLine line(bool on_terminal) {
    return ProgressLine(
        on_terminal, [this] { return now; },
        [this](std::string_view text) { writes.emplace_back(text); });
  }
  void advance(int ms) { now += std::chrono::milliseconds(ms); }
};

TEST(ProgressLine, DrawsAfterASecondAtMostTenTimesASecondAndErasesItself) {
  Screen screen;
  ProgressLine line = screen.line(true);
  const Progress p{1, 3, 2'000'000, 8'000'000};
  line.update(p);
  screen.advance(999);
  line.update(p);
  EXPECT_TRUE(screen.writes.empty()) << "a batch under a second shows nothing";

  screen.advance(1);  // 1.000 s: 2 MB in one second
  line.update(p);
  ASSERT_EQ(1u, screen.writes.size());
  EXPECT_EQ("\r1 of 3 exports, 2.0 of 8.0 MB, 2.0 MB/s", screen.writes[0]);

  screen.advance(99);
  line.update(p);
  EXPECT_EQ(1u, screen.writes.size()) << "redrawn within 100 ms";
  screen.advance(1);  // 1.100 s
  line.update({2, 3, 2'200'000, 8'000'000});
  ASSERT_EQ(2u, screen.writes.size());
  EXPECT_EQ("\r2 of 3 exports, 2.2 of 8.0 MB, 2.0 MB/s", screen.writes[1]);

  // A shorter text covers the rest of the longer one with blanks.
  screen.advance(100);
  line.update({3, 3, 8'000'000, 80'000'000});
  ASSERT_EQ(3u, screen.writes.size());
  EXPECT_EQ("\r3 of 3 exports, 8.0 of 80.0 MB, 6.7 MB/s", screen.writes[2]);
  screen.advance(100);
  line.update({3, 3, 800, 900});
  ASSERT_EQ(4u, screen.writes.size());
  const std::string last =
      "3 of 3 exports, 800 of 900 B, 615.4 B/s";  // at 1.3 s
  EXPECT_EQ(std::string("\r").append(last).append(" "), screen.writes[3]);

  // Erased: blanks over the text just shown, the cursor back at the start.
  line.clear();
  ASSERT_EQ(5u, screen.writes.size());
  EXPECT_EQ(std::string("\r").append(last.size(), ' ').append("\r"),
            screen.writes[4]);
  line.clear();
  EXPECT_EQ(5u, screen.writes.size()) << "nothing left to erase";
}

TEST(ProgressLine, NothingOffATerminalAndNothingToEraseIfNeverDrawn) {
  Screen screen;
  ProgressLine piped = screen.line(false);
  for (int i = 0; i < 50; ++i) {
    screen.advance(100);
    piped.update({0, 1, 1, 2});
  }
  piped.clear();
  EXPECT_TRUE(screen.writes.empty());

  ProgressLine quick = screen.line(true);
  screen.advance(500);
  quick.update({1, 1, 2, 2});
  quick.clear();
  EXPECT_TRUE(screen.writes.empty());
}

}  // namespace
}  // namespace varnex
