// The built converter as a child that runs while the test acts on it: sends
// it signals, feeds a named pipe it reads, or limits its address space. Like
// run_program, it runs in its own session in `dir`, with the answers on
// standard input and its output collected from files.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "program_runner.hpp"

namespace varnex_test {

class ProgramChild {
 public:
  // Starts the program. With `address_limit_kib` > 0 the child's address
  // space is limited to that many KiB first, as `ulimit -v` limits it.
  // `args` are the program's arguments (none: the dialogue).
  ProgramChild(const fs::path& dir, const std::string& answers,
               long address_limit_kib = 0,
               const std::vector<std::string>& args = {})
      : dir_(dir) {
    std::vector<char*> argv{const_cast<char*>(VARNEX_EXE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    write_file(dir / ".stdin", answers);
    const std::string in = (dir / ".stdin").string();
    const std::string out = (dir / ".stdout").string();
    const std::string err = (dir / ".stderr").string();
    const std::string where = dir.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec; a failed step shows
      // as exit status 120 to 125.
      if (::chdir(where.c_str()) != 0) ::_exit(120);
      if (::setsid() < 0) ::_exit(121);
      const int i = ::open(in.c_str(), O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || e < 0) ::_exit(122);
      if (::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(123);
      if (address_limit_kib > 0) {
        const rlim_t bytes = static_cast<rlim_t>(address_limit_kib) * 1024;
        const struct rlimit limit {bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(124);
      }
      // The test may ignore SIGPIPE for its own writes; the child starts
      // with the default, as from a shell.
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(VARNEX_EXE, argv.data());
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
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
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
    result.status = status == -1 ? -1
                    : WIFEXITED(status) ? WEXITSTATUS(status)
                                        : 128 + WTERMSIG(status);
    result.out = read_file(dir_ / ".stdout");
    result.err = read_file(dir_ / ".stderr");
    return result;
  }

  int wait_status = 0;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

}  // namespace varnex_test
