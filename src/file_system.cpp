#include "file_system.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace varnex {

namespace {

// The size of a transparent huge page (x86-64, and 64-bit Arm with 4 KiB
// pages). Below it the store stays on small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Bytes mapped for `count` doubles: whole huge pages, so that the last part
// of a large array is a huge page too; 0 when the size cannot be mapped.
std::size_t mapped_bytes(std::size_t count) {
  if (count == 0 || count > (SIZE_MAX - 2 * kHugePage) / sizeof(double)) return 0;
  const std::size_t bytes = count * sizeof(double);
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal that interrupted the scan, or 0: set by the handler, read by
// the run between blocks and rounds.
volatile std::sig_atomic_t interrupting_signal = 0;

extern "C" void note_interruption(int sig) { interrupting_signal = sig; }

}  // namespace

int open_for_reading(const std::string& name, int& fd) {
  int f;
  do {
    f = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errno;
  struct stat info {};
  if (::fstat(f, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(f);
    return EISDIR;
  }
  fd = f;
  return 0;
}

long read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0) return static_cast<long>(got);
    // A read that waits (an input that is a pipe) is given up when an
    // interruption broke into it.
    if (errno != EINTR || interrupting_signal != 0) return -static_cast<long>(errno);
  }
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing written and no error: retrying could go on for ever.
    if (put == 0) return EIO;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int close_file(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

bool is_terminal(int fd) { return ::isatty(fd) != 0; }

void keep_running_on_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

int identify_file(int fd, FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  identity.regular = S_ISREG(info.st_mode);
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.index = static_cast<std::uint64_t>(info.st_ino);
  identity.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return 0;
}

namespace {

int open_retrying(const std::string& name, int flags) {
  int f;
  do {
    f = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (f < 0 && errno == EINTR);
  return f;
}

}  // namespace

int open_for_writing_unemptied(const std::string& name, int& fd, bool* created) {
  int f = -1;
  bool made = false;
  if (created == nullptr) {
    f = open_retrying(name, O_WRONLY | O_CREAT);
  } else {
    // O_EXCL tells a file made here from one that was there: it fails with
    // EEXIST on any existing name, a symbolic link included.
    f = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL);
    made = f >= 0;
    if (f < 0 && errno == EEXIST) {
      f = open_retrying(name, O_WRONLY);
      // A dangling symbolic link: its target is created, as a plain open
      // would, but the name was the user's.
      if (f < 0 && errno == ENOENT) f = open_retrying(name, O_WRONLY | O_CREAT);
    }
  }
  if (f < 0) return errno;
  fd = f;
  if (created != nullptr) *created = made;
  return 0;
}

int empty_file(int fd) {
  int rc;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

void catch_interruptions() {
  for (int sig : kInterruptingSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read that waits for input returns, and read_some
    // gives it up; other calls are retried and the flag looked at after.
    action.sa_flags = 0;
    ::sigaction(sig, &action, nullptr);
  }
}

void stop_catching_interruptions() {
  for (int sig : kInterruptingSignals) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (current.sa_handler == note_interruption) ::signal(sig, SIG_DFL);
  }
}

int interruption_signal() noexcept { return interrupting_signal; }

void pass_interruption_to(std::thread& thread) {
  const int sig = interrupting_signal;
  if (sig != 0 && thread.joinable()) ::pthread_kill(thread.native_handle(), sig);
}

void end_by_interruption(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached for the signals caught above, whose default ends the process.
  ::_exit(128 + signal);
}

int remove_file(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

// flock, not fcntl: an fcntl lock belongs to the process, so it would not
// keep out a second opening in this process, and closing any descriptor of
// the file would drop it.
FileLock lock_file(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return FileLock::kTaken;
  return errno == EWOULDBLOCK ? FileLock::kHeldElsewhere : FileLock::kUnsupported;
}

void unlock_file(int fd) { ::flock(fd, LOCK_UN); }

void keep_running_past_file_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd: the lower ones are
    // open already or were opened by the rounds before.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

double* reserve_zeroed_doubles(std::size_t count) {
  const std::size_t bytes = mapped_bytes(count);
  if (bytes == 0) return nullptr;
  // A private anonymous mapping is zero-filled and committed page by page
  // as it is written. It is taken one huge page larger than needed and
  // trimmed so that the array starts on a huge-page boundary: only aligned
  // 2 MiB blocks can become huge pages.
  void* const raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::size_t head = aligned - start;
  if (head > 0) ::munmap(raw, head);
  ::munmap(reinterpret_cast<void*>(aligned + bytes), kHugePage - head);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  // The first 2 MiB stay on small pages, so that a small export commits a
  // few kilobytes rather than a huge page per array; that is said
  // explicitly, since a system whose huge pages are "always" on would
  // otherwise back it with one on the first write. The advice may be
  // refused (no huge pages on this system); the memory works the same.
  ::madvise(reinterpret_cast<void*>(aligned), std::min(bytes, kHugePage), MADV_NOHUGEPAGE);
  if (bytes > kHugePage) {
    ::madvise(reinterpret_cast<void*>(aligned + kHugePage), bytes - kHugePage,
              MADV_HUGEPAGE);
  }
#endif
  return reinterpret_cast<double*>(aligned);
}

void release_doubles(double* data, std::size_t count) {
  if (data != nullptr) ::munmap(data, mapped_bytes(count));
}

bool file_names_ignore_case() { return false; }

void share_allocator_arenas() {
#ifdef M_ARENA_MAX
  // The program's threads allocate their buffers once per export and their
  // samples outside malloc, so one arena serves them all without waiting.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace varnex
