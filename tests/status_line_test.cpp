// The command line's status line on a real terminal: the built program runs
// with standard error on a pseudo-terminal of 30 columns, converting an
// export that is a named pipe, which the test feeds only once the status
// line is showing. What the program writes there is replayed on a small
// screen model (carriage return, line feed, wrap at the last column).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using varnex_test::escaped;
using varnex_test::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned short kColumns = 30;

// A record cut short: 300 samples announced, 3 given. The scan reports it
// on standard error when the pipe ends.
constexpr std::string_view kCutExport =
    "Event number: 1 of OnOff block: 1\n"
    "Number of samples: 300\n"
    "Seconds,X (m/sec^2),Y (m/sec^2),Z (m/sec^2)\n"
    "0.000000e+00,4.363476e-02,-8.486281e-01,9.837365e+00\n"
    "1.000000e-03,8.218145e-02,-8.807759e-01,9.766888e+00\n"
    "2.000000e-03,8.218145e-02,-8.807759e-01,9.766888e+00\n";

// The rows of a terminal after `bytes`, and how often a row was filled to
// its last column and went on on the next.
struct Screen {
  std::vector<std::string> rows{1};
  std::size_t row = 0;
  std::size_t column = 0;

  explicit Screen(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        rows.resize(++row + 1);
      } else {
        if (column == kColumns) {
          rows.resize(++row + 1);
          column = 0;
        }
        std::string& r = rows[row];
        if (r.size() <= column) r.resize(column + 1, ' ');
        r[column++] = c;
      }
    }
  }
};

class StatusLine : public ::testing::Test {
 protected:
  // Runs the program with `args` in a fresh folder holding the named pipe
  // "pipe.txt"; once standard error shows `wait_for` (or after two seconds
  // when it is empty), feeds the pipe kCutExport and closes it. Returns all
  // that reached the terminal, or "" after a failure.
  std::string run(std::vector<std::string> args, std::string_view wait_for) {
    const fs::path pipe = dir_.path() / "pipe.txt";
    EXPECT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = kColumns;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    std::vector<char*> argv{const_cast<char*>(VARNEX_EXE)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string where = dir_.path().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || ::chdir(where.c_str()) != 0 ||
          ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(slave, 2) < 0)
        ::_exit(122);
      for (int fd = 3; fd < 64; ++fd) ::close(fd);
      ::execv(VARNEX_EXE, argv.data());
      ::_exit(125);
    }
    ::close(slave);
    std::string seen;
    bool fed = false;
    const auto started = Clock::now();
    int status = -1;
    for (;;) {
      if (!fed &&
          (wait_for.empty() ? Clock::now() - started > 2s
                            : seen.find(wait_for) != std::string::npos)) {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(kCutExport.size()),
                  ::write(fd, kCutExport.data(), kCutExport.size()));
        ::close(fd);
        fed = true;
      }
      struct pollfd p {
        master, POLLIN, 0
      };
      if (::poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
        // EIO: the program and its terminal are gone.
        if (got <= 0 && ::waitpid(pid, &status, WNOHANG) == pid) break;
      } else if (::waitpid(pid, &status, WNOHANG) == pid) {
        break;
      }
      if (Clock::now() - started > 30s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "still running after 30 s; seen: " << escaped(seen);
        break;
      }
    }
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    return seen;
  }

  TempDir dir_;
};

// The status line never fills a row (so it never wraps), the error line
// that comes while it shows starts in the first column of a row of its
// own, and nothing of the status stays on the screen at the end.
TEST_F(StatusLine, CutToTheWidthAndTakenOffForAnErrorLine) {
  const std::string seen = run({"-o", "out", "pipe.txt"}, "B/s");
  ASSERT_NE(std::string::npos, seen.find("B/s")) << escaped(seen);
  // Each draw is a carriage return and the text up to the next one; a
  // message line (which may wrap) starts the same way.
  for (std::size_t at = seen.find('\r'); at != std::string::npos;) {
    const std::size_t end = seen.find_first_of("\r\n", at + 1);
    const std::size_t length =
        (end == std::string::npos ? seen.size() : end) - at - 1;
    if (seen.compare(at + 1, 12, "Varnex_data:") != 0) {
      EXPECT_LT(length, kColumns) << escaped(seen.substr(at, length + 1));
    }
    at = end == std::string::npos ? end : seen.find('\r', end);
  }
  const Screen screen(seen);
  const std::string error =
      "Varnex_data: pipe.txt: the input ended inside the record";
  bool found = false;
  for (const std::string& row : screen.rows) {
    if (row.find("Varnex_data:") != std::string::npos) {
      EXPECT_EQ(0u, row.find(error.substr(0, kColumns))) << row;
      found = true;
    }
    EXPECT_EQ(std::string::npos, row.find("B/s")) << "left behind: " << row;
  }
  EXPECT_TRUE(found) << escaped(seen);
}

TEST_F(StatusLine, NoneWhenQuiet) {
  const std::string seen = run({"-q", "-o", "out", "pipe.txt"}, "");
  EXPECT_EQ(std::string::npos, seen.find("B/s")) << escaped(seen);
  EXPECT_NE(std::string::npos,
            seen.find("Varnex_data: pipe.txt: the input ended inside the "
                      "record of event 1, block 1; it was not written"))
      << escaped(seen);
}

}  // namespace
