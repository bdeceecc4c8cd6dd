// The built converter as a child that runs while the test acts on it: sends
// it signals, feeds a pipe or a named pipe it reads, limits its address space
// or file size, or closes its standard descriptors before it starts. Like
// run_program, it runs in its own session in `dir`, with the answers on
// standard input and its output collected from files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.hpp"

namespace varnex_test {

// How the child is started, beyond what run_program does.
struct ChildSetup {
  std::string answers;      // standard input, unless stdin_fd is set
  int stdin_fd = -1;        // a pipe end for standard input
  std::string stdout_path;  // empty: a file collected afterwards
  fs::path io_dir;          // where the standard streams' files are;
                            // empty: the run's directory
  std::vector<int> closed;  // descriptors closed before the program starts
  rlim_t file_size_limit = RLIM_INFINITY;  // bytes, as ulimit -f sets it
  long address_limit_kib = 0;  // > 0: the address space, as ulimit -v sets it
  std::vector<std::string>
      args;  // the program's arguments (none: the dialogue)
  // "NAME=value" settings added to the test's own environment (a fault
  // injection library in LD_PRELOAD, say).
  std::vector<std::string> environment;
};

class ProgramChild {
 public:
  // Starts the program with `answers` on standard input. With
  // `address_limit_kib` > 0 the child's address space is limited to that
  // many KiB first, as `ulimit -v` limits it.
  // `args` are the program's arguments (none: the dialogue).
  ProgramChild(const fs::path& dir, const std::string& answers,
               long address_limit_kib = 0,
               const std::vector<std::string>& args = {})
      : ProgramChild(dir, ChildSetup{answers,
                                     -1,
                                     {},
                                     {},
                                     {},
                                     RLIM_INFINITY,
                                     address_limit_kib,
                                     args,
                                     {}}) {}

  ProgramChild(const fs::path& dir, const ChildSetup& setup)
      : io_(setup.io_dir.empty() ? dir : setup.io_dir) {
    std::vector<char*> argv{const_cast<char*>(VARNEX_EXE)};
    for (const std::string& arg : setup.args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (const std::string& setting : setup.environment)
      envp.push_back(const_cast<char*>(setting.c_str()));
    envp.push_back(nullptr);
    write_file(io_ / ".stdin", setup.answers);
    const std::string in = (io_ / ".stdin").string();
    const std::string out = setup.stdout_path.empty()
                                ? (io_ / ".stdout").string()
                                : setup.stdout_path;
    const std::string err = (io_ / ".stderr").string();
    const std::string where = dir.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec; a failed step shows
      // as exit status 120 to 125.
      if (::setsid() < 0) ::_exit(121);
      const int i =
          setup.stdin_fd >= 0 ? setup.stdin_fd : ::open(in.c_str(), O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || e < 0) ::_exit(122);
      if (::chdir(where.c_str()) != 0) ::_exit(120);
      if (::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
        ::_exit(123);
      // The test's own descriptors (a pipe's other end) stay with the test.
      for (int fd = 3; fd < 64; ++fd) ::close(fd);
      for (int fd : setup.closed) ::close(fd);
      if (setup.address_limit_kib > 0) {
        const rlim_t bytes =
            static_cast<rlim_t>(setup.address_limit_kib) * 1024;
        const struct rlimit limit { bytes, bytes };
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(124);
      }
      if (setup.file_size_limit != RLIM_INFINITY) {
        const struct rlimit limit {
          setup.file_size_limit, setup.file_size_limit
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
      }
      // The test may ignore SIGPIPE for its own writes; the child starts
      // with the default, as from a shell.
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(VARNEX_EXE, argv.data(), envp.data());
      ::_exit(125);
    }
  }
  ~ProgramChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramChild(const ProgramChild&) = delete;
  ProgramChild& operator=(const ProgramChild&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The child's state letter in /proc (R running, S sleeping, ...), or 0
  // when it has ended.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size()
               ? 0
               : line[close + 2];
  }

  // Waits for the end (killing the child after `limit`) and collects what
  // it printed. The raw wait status is in `wait_status`; -1 when killed.
  RunResult finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    wait_status = status;
    result.status = status == -1        ? -1
                    : WIFEXITED(status) ? WEXITSTATUS(status)
                                        : 128 + WTERMSIG(status);
    result.out = read_file(io_ / ".stdout");
    result.err = read_file(io_ / ".stderr");
    return result;
  }

  // Where the standard streams' files are.
  const fs::path& io_dir() const { return io_; }

  // After finish(): whether the child was ended by the signal `sig`.
  bool ended_by_signal(int sig) const {
    return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig;
  }

  int wait_status = 0;

 private:
  fs::path io_;  // where the standard streams' files are
  pid_t pid_ = -1;
};

}  // namespace varnex_test
