// Process settings on POSIX: signals, the standard descriptors and the
// sample store's memory.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "process.hpp"

namespace varnex {

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {

// The size of a transparent huge page (x86-64, and 64-bit Arm with 4 KiB
// pages). Below it the store stays on small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Bytes mapped for `count` doubles: whole huge pages, so that the last part
// of a large array is a huge page too; 0 when the size cannot be mapped.
std::size_t mapped_bytes(std::size_t count) {
  if (count == 0 || count > (SIZE_MAX - 2 * kHugePage) / sizeof(double))
    return 0;
  const std::size_t bytes = count * sizeof(double);
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// Fewer doubles than this (128 KiB, the store of an input of a few dozen
// kilobytes) come from the heap, zero-filled: a mapping of their own would
// cost such a small export more system calls, and once the run has threads
// the other processors' TLB flushes, than the zeros do.
constexpr std::size_t kHeapDoubles = (std::size_t{128} << 10) / sizeof(double);

bool from_heap(std::size_t count) { return count < kHeapDoubles; }

constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal that interrupted the scan, or 0: set by the handler, read by
// the run between blocks and rounds.
// A lock-free atomic rather than a volatile sig_atomic_t: the handler runs
// on whichever thread takes the signal, and the scans of other threads (the
// command line's exports) read the flag too.
std::atomic<int> interrupting_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

extern "C" void note_interruption(int sig) {
  interrupting_signal.store(sig, std::memory_order_relaxed);
}

}  // namespace

void keep_running_on_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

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

bool slash_asks_for_help() noexcept { return false; }

bool program_expands_wildcards() noexcept { return false; }

int interruption_signal() noexcept {
  return interrupting_signal.load(std::memory_order_relaxed);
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

namespace {

// A private anonymous mapping of `bytes` (a multiple of kHugePage) that
// starts on a huge-page boundary, zero-filled and committed page by page as
// it is written: taken one huge page larger than needed and trimmed, since
// only aligned 2 MiB blocks can become huge pages. nullptr when it cannot
// be had.
char* map_aligned(std::size_t bytes) {
  void* const raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned =
      (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::size_t head = aligned - start;
  if (head > 0) ::munmap(raw, head);
  ::munmap(reinterpret_cast<void*>(aligned + bytes), kHugePage - head);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

double* reserve_zeroed_doubles(std::size_t count, std::size_t huge_below) {
  if (count > 0 && from_heap(count))
    return static_cast<double*>(std::calloc(count, sizeof(double)));
  const std::size_t bytes = mapped_bytes(count);
  if (bytes == 0) return nullptr;
  char* const aligned = map_aligned(bytes);
  if (aligned == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  // The first 2 MiB stay on small pages, so that a small export commits a
  // few kilobytes rather than a huge page per array, and so does the part
  // past `huge_below`, which is touched a little at most; that is said
  // explicitly, since a system whose huge pages are "always" on would
  // otherwise back them with one on the first write. The advice may be
  // refused (no huge pages on this system); the memory works the same.
  const std::size_t huge_end = std::min(bytes, mapped_bytes(huge_below));
  ::madvise(aligned, bytes, MADV_NOHUGEPAGE);
  if (huge_end > kHugePage) {
    ::madvise(aligned + kHugePage, huge_end - kHugePage, MADV_HUGEPAGE);
  }
#endif
  return reinterpret_cast<double*>(aligned);
}

double* reserve_huge_doubles(std::size_t count) {
  if (count > 0 && from_heap(count))
    return static_cast<double*>(std::calloc(count, sizeof(double)));
  const std::size_t bytes = mapped_bytes(count);
  if (bytes == 0) return nullptr;
  char* const aligned = map_aligned(bytes);
  if (aligned == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE)
  // Refused where there are no huge pages; the memory works the same.
  ::madvise(aligned, bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<double*>(aligned);
}

void release_doubles(double* data, std::size_t count) {
  if (data == nullptr) return;
  if (from_heap(count)) {
    std::free(data);
  } else {
    ::munmap(data, mapped_bytes(count));
  }
}

std::uint64_t physical_memory_bytes() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::uint64_t{1} << 40;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::uint64_t address_space_limit_bytes() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void prepare_allocator_for_threads() {
#ifdef M_ARENA_MAX
  // The program's threads allocate their buffers once per export and their
  // samples outside malloc, so one arena serves them all without waiting.
  ::mallopt(M_ARENA_MAX, 1);
#endif
#ifdef M_MMAP_THRESHOLD
  // Buffers of 128 KiB and more (an export's input and output buffers) are
  // mapped for themselves and given back to the system when freed. Left to
  // itself, malloc raises this threshold as such buffers are freed and then
  // takes the next export's buffers from its heap, which does not shrink:
  // under an address-space limit, the exports after the first would find
  // less room for their samples than the first had.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace varnex
