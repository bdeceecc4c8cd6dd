// The built program interrupted by a signal in the middle of its work. Named
// pipes make the moment certain: the input is a pipe the test feeds, so the
// scan is known to wait for the next rows; or a channel file is a pipe the
// test reads, so the writer is known to be inside a record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "program_child.hpp"

namespace varnex_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLimit = 30s;  // generous, for the sanitizer build

// Writes all of `bytes` to a pipe; false once its reader has gone.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Reads the pipe `fifo` (opened without blocking) until every writer has
// closed it, handing each piece read to `take`; fails the test after kLimit.
template <typename Take>
void read_until_closed(int fifo, Take take) {
  char block[65536];
  const auto deadline = Clock::now() + kLimit;
  for (;;) {
    ASSERT_LT(Clock::now(), deadline) << "the pipe was never closed";
    pollfd p{fifo, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = ::read(fifo, block, sizeof block);
    if (n == 0) return;
    if (n > 0) take(std::string_view(block, static_cast<std::size_t>(n)));
  }
}

class Interruption : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to a pipe whose reader has ended must fail, not end the test.
    old_pipe_action_ = ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { ::signal(SIGPIPE, old_pipe_action_); }

  void (*old_pipe_action_)(int) = nullptr;
};

// The scan waits for input inside record 2 when the signal comes: the wait
// is given up, record 1 is kept whole, record 2 is not written, and the
// process ends by the signal.
TEST_F(Interruption, DuringTheScanKeepsFinishedRecordsAndEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0)
        << std::strerror(errno);
    ProgramChild child(dir.path(), "in.fifo run 2 2 2\n");
    ASSERT_TRUE(child.started());

    // The program opens the pipe for reading once it has read its answer.
    int fifo = -1;
    const auto deadline = Clock::now() + kLimit;
    while ((fifo = ::open((dir / "in.fifo").c_str(), O_WRONLY | O_NONBLOCK)) <
           0) {
      ASSERT_EQ(errno, ENXIO) << std::strerror(errno);
      ASSERT_LT(Clock::now(), deadline) << "the program never opened its input";
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(::fcntl(fifo, F_SETFL, 0), 0);  // blocking writes from here
    const std::string second = generated_record(2, 1, 200'000, 1'000);
    const std::size_t head = second.find("\r\n", 4096) + 2;  // some rows of it
    ASSERT_TRUE(
        write_all(fifo, generated_record(1, 1, 3, 3) + second.substr(0, head)));

    // Record 1 is written and the scan waits inside record 2.
    while (!(fs::exists(dir / "run_z_1.1") && child.state() == 'S')) {
      ASSERT_LT(Clock::now(), deadline) << "the program did not reach record 2";
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(::kill(child.pid(), sig), 0);
    // The program ends without waiting for more input.
    const RunResult run = child.finish(kLimit);
    ::close(fifo);

    EXPECT_TRUE(child.ended_by_signal(sig)) << "status " << run.status;
    EXPECT_EQ(
        "Varnex_data: in.fifo: interrupted; the record of event 2, block 1 "
        "was not written\n",
        run.err);
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_x_1.1"), "\n"));
    // The finished record's summary lines are written out.
    const std::string rms = read_file(dir / "run_rms.txt");
    EXPECT_EQ(1u, occurrences(rms, "\n")) << escaped(rms);
    EXPECT_EQ(0u, rms.find("1 \t 1 \t")) << escaped(rms);
    EXPECT_EQ(1u, occurrences(read_file(dir / "run_peak.txt"), "\n"));
    EXPECT_EQ(0u, read_file(dir / "run_log.txt")
                      .find("Event number: 1 of OnOff block: 1"));
    for (const char* name : {"run_x_1.2", "run_y_1.2", "run_z_1.2"})
      EXPECT_FALSE(fs::exists(dir / name)) << name;
    // No closing summary, no key wait.
    EXPECT_EQ(std::string::npos, run.out.find("Press any key"))
        << escaped(run.out);
  }
}

// The writer is inside record 2 when SIGTERM comes: its x channel file is a
// pipe that the test stops reading, so the writer waits in the middle of
// the record. The record's three channel files are removed; record 1 stays.
// So in the dialogue and on the command line with pictures, where the
// record's picture goes too (a previous run's of the same name as well),
// and the summary page is written with the finished record.
TEST_F(Interruption, DuringTheWriterRemovesTheRecordsChannelFiles) {
  for (const bool pictures : {false, true}) {
    SCOPED_TRACE(pictures ? "command line, --plot" : "dialogue");
    TempDir dir;
    // Record 2 is too large for the background (which finishes a
    // record it was handed): the scanning thread writes it.
    write_file(dir / "in.txt", generated_record(1, 1, 3, 3) +
                                   generated_record(2, 1, 300'000, 300'000) +
                                   generated_record(3, 1, 2, 2));
    if (pictures) write_file(dir / "run_1.2.svg", "a previous run's");
    ASSERT_EQ(::mkfifo((dir / "run_x_1.2").c_str(), 0600), 0)
        << std::strerror(errno);
    // Open for reading first, so that the program's open for writing does not
    // wait for a reader.
    const int fifo = ::open((dir / "run_x_1.2").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0) << std::strerror(errno);
    ProgramChild child =
        pictures
            ? ProgramChild(dir.path(), "", 0, {"--plot", "-p", "run", "in.txt"})
            : ProgramChild(dir.path(), "in.txt run 2 2 2\n");
    ASSERT_TRUE(child.started());

    // Read a part of the x lines: the writer then waits with the rest of its
    // buffer (far more than the pipe holds).
    std::size_t got = 0;
    char block[65536];
    const auto deadline = Clock::now() + kLimit;
    while (got < 100'000) {
      ASSERT_LT(Clock::now(), deadline) << "the writer never reached record 2";
      pollfd p{fifo, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n =
          ::read(fifo, block,
                 got + sizeof block > 100'000 ? 100'000 - got : sizeof block);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    // Let the writer finish its write and see the signal; it then closes the
    // pipe, which ends the reading.
    read_until_closed(fifo, [](std::string_view) {});
    ::close(fifo);

    const RunResult run = child.finish(kLimit);
    EXPECT_TRUE(child.ended_by_signal(SIGTERM)) << "status " << run.status;
    EXPECT_EQ(
        "Varnex_data: in.txt: interrupted; the record of event 2, block 1 "
        "was not written\n",
        run.err);
    for (const char* name :
         {"run_x_1.2", "run_y_1.2", "run_z_1.2", "run_x_1.3"})
      EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_x_1.1"), "\n"));
    EXPECT_EQ(1u, occurrences(read_file(dir / "run_rms.txt"), "\n"));
    EXPECT_EQ(1u, occurrences(read_file(dir / "run_peak.txt"), "\n"));
    if (pictures) {
      EXPECT_FALSE(fs::exists(dir / "run_1.2.svg"));
      EXPECT_FALSE(fs::exists(dir / "run_1.3.svg"));
      EXPECT_NE(std::string::npos,
                read_file(dir / "run_1.1.svg").find("</svg>"));
      EXPECT_NE(std::string::npos,
                read_file(dir / "run_summary.svg").find(" 1 record,"));
    }
  }
}

// A record written in the background is finished, not cut: the
// signal comes while its x file, a pipe, waits for the test to read on. The
// program writes the record whole, then ends by the signal with no record
// in hand. (With one processor nothing is written in the background.)
TEST_F(Interruption, ARecordWrittenInTheBackgroundIsFinished) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "the background needs a second processor";
  }
  TempDir dir;
  write_file(dir / "in.txt", generated_record(1, 1, 3, 3) +
                                 generated_record(2, 1, 100'000, 100'000));
  ASSERT_EQ(::mkfifo((dir / "run_x_1.2").c_str(), 0600), 0)
      << std::strerror(errno);
  const int fifo = ::open((dir / "run_x_1.2").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0) << std::strerror(errno);
  ProgramChild child(dir.path(), "in.txt run 2 2 2\n");
  ASSERT_TRUE(child.started());

  std::string x_lines;
  bool signalled = false;
  read_until_closed(fifo, [&](std::string_view piece) {
    x_lines.append(piece);
    if (!signalled && x_lines.size() >= 100'000) {
      EXPECT_EQ(::kill(child.pid(), SIGTERM), 0);
      signalled = true;
    }
  });
  ::close(fifo);

  const RunResult run = child.finish(kLimit);
  EXPECT_TRUE(child.ended_by_signal(SIGTERM)) << "status " << run.status;
  EXPECT_EQ("Varnex_data: in.txt: interrupted; no record was in hand\n",
            run.err);
  EXPECT_EQ(99'999u, occurrences(x_lines, "\n"));
  EXPECT_EQ(99'999u, occurrences(read_file(dir / "run_y_1.2"), "\n"));
  EXPECT_EQ(99'999u, occurrences(read_file(dir / "run_z_1.2"), "\n"));
  EXPECT_EQ(2u, occurrences(read_file(dir / "run_rms.txt"), "\n"));
}

// Named pipes that nobody serves: an output pipe with no reader is left
// out at once with one line, instead of a wait for ever; an export pipe with
// no writer may wait, but an interruption ends the wait and the run by its
// signal, in the dialogue and in a batch.
TEST_F(Interruption, PipesNobodyServesNeverHoldTheRunUp) {
  {
    SCOPED_TRACE("an output pipe without a reader");
    TempDir dir;
    write_file(dir / "in.txt", generated_record(1, 2, 3, 3));
    ASSERT_EQ(::mkfifo((dir / "run_y_2.1").c_str(), 0600), 0);
    ChildSetup setup;
    setup.answers = "in.txt run 2 2 2\n";
    ProgramChild child(dir.path(), setup);
    const RunResult run = child.finish(kLimit);
    EXPECT_EQ(3, run.status);
    EXPECT_EQ("Varnex_data: run_y_2.1: No such device or address\n", run.err);
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_x_2.1"), "\n"));
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_z_2.1"), "\n"));
    EXPECT_EQ(1u, occurrences(read_file(dir / "run_rms.txt"), "\n"));
  }
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "a batch waiting for an export's writer"
                       : "the dialogue waiting for its input's writer");
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    ProgramChild child =
        batch ? ProgramChild(dir.path(), "", 0, {"-o", ".", "in.fifo"})
              : ProgramChild(dir.path(), "in.fifo run 2 2 2\n");
    ASSERT_TRUE(child.started());
    const auto deadline = Clock::now() + kLimit;
    // Waiting in its open of the pipe.
    while (child.state() != 'S') {
      ASSERT_LT(Clock::now(), deadline) << "the program never waited";
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const RunResult run = child.finish(kLimit);
    EXPECT_TRUE(child.ended_by_signal(SIGINT)) << "status " << run.status;
    if (batch) {
      EXPECT_EQ("Varnex_data: in.fifo: interrupted before it was opened\n",
                run.err);
    }
  }
}

// What a SIGKILL (or the kernel's out-of-memory killer) leaves must not
// mislead: every record that has its line in the RMS file has its three
// channel files complete; a record without a line there may be cut. And the
// summary files are handed to the system as the run goes, so that a run
// killed late has lines in them. Killed at many moments, in the dialogue
// and on the command line, against the files of a whole run.
TEST_F(Interruption, WhatAKillLeavesNeverMisleads) {
  // Records of every size class: small ones (written in the background), and
  // ones of 70,000 samples (a summary flush after each).
  std::string input;
  for (int r = 1; r <= 60; ++r)
    input += generated_record(r, 1, r % 10 == 0 ? 70'000 : 3'000,
                              r % 10 == 0 ? 70'000 : 3'000);
  TempDir whole;
  write_file(whole / "in.txt", input);
  const Clock::time_point started = Clock::now();
  const RunResult reference =
      ProgramChild(whole.path(), "in.txt run 2 2 2\n").finish(kLimit);
  const auto took = Clock::now() - started;
  ASSERT_EQ(1, reference.status) << reference.err;
  const Files want = files_in(whole.path());

  std::mt19937 rng(20261213);
  int killed_with_lines = 0;
  for (int round = 0; round < 24; ++round) {
    const bool batch = round % 2 == 1;
    TempDir dir;
    write_file(dir / "in.txt", input);
    ProgramChild child =
        batch ? ProgramChild(dir.path(), "", 0, {"-p", "run", "in.txt"})
              : ProgramChild(dir.path(), "in.txt run 2 2 2\n");
    ASSERT_TRUE(child.started());
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        took * std::uniform_real_distribution<double>(0.05, 1.1)(rng));
    std::this_thread::sleep_for(delay);
    ::kill(child.pid(), SIGKILL);
    child.finish(kLimit);
    SCOPED_TRACE(std::string(batch ? "command line" : "dialogue") +
                 ", killed after " + std::to_string(delay.count()) + " us");

    const std::string rms = read_file(dir / "run_rms.txt");
    std::size_t lines = 0;
    for (std::size_t at = 0, end;
         (end = rms.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = rms.substr(at, end - at);
      long event = 0, block = 0;
      ASSERT_EQ(2, std::sscanf(line.c_str(), "%ld \t %ld", &event, &block))
          << line;
      const std::string id =
          std::to_string(block) + "." + std::to_string(event);
      for (const char* channel : {"run_x_", "run_y_", "run_z_"}) {
        const std::string name = channel + id;
        EXPECT_TRUE(same_bytes(want.at(name), read_file(dir / name))) << name;
      }
      // The line itself is whole and as the whole run wrote it.
      EXPECT_NE(std::string::npos, want.at("run_rms.txt").find(line + "\n"));
      ++lines;
    }
    if (lines > 0) ++killed_with_lines;
  }
  // Killed late, a run has handed finished records' lines to the system.
  EXPECT_GE(killed_with_lines, 6);
}

}  // namespace
}  // namespace varnex_test
