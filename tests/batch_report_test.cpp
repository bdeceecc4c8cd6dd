// The command line's result lines, status line text and the status line's
// redraw policy, on a clock the test moves.
#include "batch_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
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

TEST(ProgressText, ShareRateTimeLeftAndExports) {
  struct Case {
    Progress progress;
    double rate;
    const char* text;
  } cases[] = {
      // progress: done, exports, bytes read, bytes; rate; text
      {{2, 5, 120'500'000, 800'000'000},
       95.3e6,
       "15% of 800.0 MB, 95.3 MB/s, 8 s left, 2 of 5 exports done"},
      // Nothing read yet: no rate to tell the time left by.
      {{0, 1, 0, 999}, 0, "0% of 999 B, 0.0 B/s, 0 of 1 export done"},
      // Every byte read: 100%, no time left shown.
      {{1, 1, 1500, 1500},
       1499,
       "100% of 1.5 kB, 1.5 kB/s, 1 of 1 export done"},
      // 99.99% is not yet 100%; the last second is rounded up.
      {{0, 1, 9999, 10000},
       1e3,
       "99% of 10.0 kB, 1.0 kB/s, 1 s left, "
       "0 of 1 export done"},
      {{7, 300, 2'250'000'000, 12'000'000'000},
       1.25e9,
       "18% of 12.0 GB, 1.2 GB/s, 8 s left, 7 of 300 exports done"},
      {{0, 2, 1'000'000, 129'000'000},
       1e6,
       "0% of 129.0 MB, 1.0 MB/s, 2 min 08 s left, 0 of 2 exports done"},
      {{0, 2, 1'000'000, 9'001'000'000},
       1e6,
       "0% of 9.0 GB, 1.0 MB/s, 2 h 30 min left, 0 of 2 exports done"},
      // A crawl is capped at 99 hours rather than shown as years.
      {{0, 1, 1, 1'000'000'000'000},
       1,
       "0% of 1000.0 GB, 1.0 B/s, 99 h 00 "
       "min left, 0 of 1 export done"},
      // Only pipes: no size, so the bytes read instead of a share.
      {{0, 2, 0, 0}, 0, "0 B read, 0.0 B/s, 0 of 2 exports done"},
      {{1, 2, 2'500'000, 0}, 1e6, "2.5 MB read, 1.0 MB/s, 1 of 2 exports done"},
      // Bytes of a pipe count as read but have no size: never past 100%.
      {{0, 2, 5000, 1000},
       5e3,
       "100% of 1.0 kB, 5.0 kB/s, 0 of 2 exports "
       "done"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, progress_text(c.progress, c.rate));
}

TEST(ProgressText, CutToTheWidthByWholePartsFromTheEnd) {
  const std::string_view text = "15% of 800.0 MB, 95.3 MB/s, 8 s left";
  struct Case {
    std::size_t columns;
    std::string_view fitted;
  } cases[] = {
      // columns  fitted
      {200, text},
      {text.size(), text},
      {text.size() - 1, "15% of 800.0 MB, 95.3 MB/s"},
      {26, "15% of 800.0 MB, 95.3 MB/s"},
      {25, "15% of 800.0 MB"},
      {15, "15% of 800.0 MB"},
      {14, "15% of 800.0 M"},  // the first part alone is cut
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(c.fitted, fit_to_width(text, c.columns));
  }
}

// A clock that moves only when the test says, a terminal width the test
// sets, and standard error into a file that the test reads back.
struct Screen {
  std::chrono::steady_clock::time_point now{};
  unsigned columns = 0;
  std::FILE* file = std::tmpfile();
  StandardError errors{file};
  long taken = 0;

  ~Screen() { std::fclose(file); }
  ProgressLine line(bool shown) {
    return ProgressLine(
        shown, [this] { return now; }, [this] { return columns; }, errors);
  }
  void advance(int ms) { now += std::chrono::milliseconds(ms); }
  // The bytes written since the last call.
  std::string take() {
    std::fflush(file);
    const long end = std::ftell(file);
    std::string bytes(static_cast<std::size_t>(end - taken), '\0');
    std::fseek(file, taken, SEEK_SET);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got);
    std::fseek(file, end, SEEK_SET);
    taken = end;
    return bytes;
  }
};

TEST(ProgressLine, DrawsAfterASecondAtMostTenTimesASecondAndErasesItself) {
  Screen screen;
  ASSERT_NE(nullptr, screen.file);
  ProgressLine line = screen.line(true);
  const Progress p{1, 3, 2'000'000, 8'000'000};
  line.update(p);
  screen.advance(999);
  line.update(p);
  EXPECT_EQ("", screen.take()) << "a batch under a second shows nothing";

  screen.advance(1);  // 1.000 s: 2 MB in one second
  line.update(p);
  EXPECT_EQ("\r25% of 8.0 MB, 2.0 MB/s, 3 s left, 1 of 3 exports done",
            screen.take());

  screen.advance(99);
  line.update(p);
  EXPECT_EQ("", screen.take()) << "redrawn within 100 ms";
  screen.advance(1);  // 1.100 s
  line.update({2, 3, 2'200'000, 8'000'000});
  EXPECT_EQ("\r27% of 8.0 MB, 2.0 MB/s, 3 s left, 2 of 3 exports done",
            screen.take());

  // A shorter text covers the rest of the longer one with blanks.
  screen.advance(100);
  line.update({3, 3, 900, 900});
  const std::string last = "100% of 900 B, 750.0 B/s, 3 of 3 exports done";
  EXPECT_EQ(std::string("\r").append(last).append(54 - last.size(), ' '),
            screen.take());

  // Erased: blanks over the text just shown, the cursor back at the start.
  line.clear();
  EXPECT_EQ(std::string("\r").append(last.size(), ' ').append("\r"),
            screen.take());
  line.clear();
  EXPECT_EQ("", screen.take()) << "nothing left to erase";
}

TEST(ProgressLine, CutToTheTerminalsWidthWhichMayChange) {
  Screen screen;
  ASSERT_NE(nullptr, screen.file);
  ProgressLine line = screen.line(true);
  struct Case {
    unsigned columns;  // 0: unknown, taken as 80
    const char* shown;
  } cases[] = {
      // columns  shown (a second later each: 2 MB/s, 6 MB left)
      {0, "25% of 8.0 MB, 2.0 MB/s, 3 s left, 1 of 3 exports done"},
      {30, "40% of 10.0 MB, 2.0 MB/s"},
      // The last column stays free: 56 columns hold the 55 bytes.
      {56, "50% of 12.0 MB, 2.0 MB/s, 3 s left, 1 of 3 exports done"},
      {55, "57% of 14.0 MB, 2.0 MB/s, 3 s left"},
      {10, "62% of 16"},
  };
  std::size_t shown = 0;
  std::uint64_t seconds = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    screen.columns = c.columns;
    screen.advance(1000);
    ++seconds;
    const std::uint64_t read = 2'000'000 * seconds;
    line.update({1, 3, read, read + 6'000'000});
    const std::string_view text = c.shown;
    EXPECT_EQ(std::string("\r").append(text).append(
                  shown > text.size() ? shown - text.size() : 0, ' '),
              screen.take());
    shown = text.size();
  }
}

TEST(ProgressLine,
     NothingOffATerminalOrWhenQuietAndNothingToEraseIfNeverDrawn) {
  Screen screen;
  ASSERT_NE(nullptr, screen.file);
  ProgressLine piped = screen.line(false);
  for (int i = 0; i < 50; ++i) {
    screen.advance(100);
    piped.update({0, 1, 1, 2});
  }
  piped.clear();
  EXPECT_EQ("", screen.take());

  ProgressLine quick = screen.line(true);
  screen.advance(500);
  quick.update({1, 1, 2, 2});
  quick.clear();
  EXPECT_EQ("", screen.take());
}

// A message while the status line shows: the status is blanked and the
// cursor taken back to the first column first, so the message has a row of
// its own; the next draw brings the status back below it, with no blanks
// owed to a text no longer on the screen.
TEST(StandardError, AMessageLineTakesTheStatusLineOffFirst) {
  Screen screen;
  ASSERT_NE(nullptr, screen.file);
  screen.errors.show_status("25% of 8.0 MB");
  EXPECT_EQ("\r25% of 8.0 MB", screen.take());
  report_about("run1.txt", "no record was found", &screen.errors);
  EXPECT_EQ("\r             \rVarnex_data: run1.txt: no record was found\n",
            screen.take());
  report_file_error("a", ENOENT, &screen.errors);
  EXPECT_EQ(std::string("Varnex_data: a: ")
                .append(std::strerror(ENOENT))
                .append("\n"),
            screen.take())
      << "no status shown: nothing to erase";
  screen.errors.show_status("26%");
  report_same_file_as_input("o_log.txt", "in.txt", &screen.errors);
  report_file_locked("o_log.txt", &screen.errors);
  EXPECT_EQ(
      "\r26%\r   \rVarnex_data: o_log.txt: is the input file in.txt, left as "
      "it is\nVarnex_data: o_log.txt: locked by another run writing the same "
      "files\n",
      screen.take());
}

}  // namespace
}  // namespace varnex
