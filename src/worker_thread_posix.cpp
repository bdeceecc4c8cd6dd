/*
 * Implements WorkerThread on POSIX. start creates a pthread with the requested stack size under a
 * chosen signal mask and stores its pthread_t in the 64-bit handle_ by memcpy. enter runs the
 * stored function and argument. pass_interruption sends the run's interruption signal to the
 * thread, and join waits for it and clears running_.
 */
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "process.hpp"
#include "worker_thread.hpp"

namespace varnex {

static_assert(sizeof(pthread_t) <= sizeof(std::uint64_t),
              "a pthread_t must fit the handle");

int usable_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    // Even an empty affinity count yields at least 1.
    return count > 0 ? count : 1;
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

namespace {

// Adapts pthread's entry signature to enter; the return value is unused.
void* thread_entry(void* self) {
  WorkerThread::enter(self);
  return nullptr;
}

}  // namespace

void WorkerThread::enter(void* self) noexcept {
  const WorkerThread& thread = *static_cast<const WorkerThread*>(self);
  thread.run_(thread.arg_);
}

bool WorkerThread::start(void (*run)(void*), void* arg, std::size_t stack_bytes,
                         bool interruptible) {
  if (running_) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  run_ = run;
  arg_ = arg;
  pthread_attr_setstacksize(&attr, stack_bytes);
  // The new thread inherits the signal mask in force while it is created.
  sigset_t all, previous;
  sigfillset(&all);
  // With an empty set, SIG_BLOCK changes nothing, so an interruptible thread inherits the
  // creator's mask as it stands.
  if (interruptible) sigemptyset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_t thread;
  // The thread receives this, so the WorkerThread must stay at its address until join.
  const int err = pthread_create(&thread, &attr, thread_entry, this);
  // The caller's mask comes back at once, whether or not creation succeeded.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (err != 0) return false;
  std::memcpy(&handle_, &thread, sizeof thread);
  running_ = true;
  return true;
}

void WorkerThread::pass_interruption() noexcept {
  const int sig = interruption_signal();
  // A signal of 0 means no interruption has come yet.
  if (sig == 0 || !running_) return;
  pthread_t thread;
  std::memcpy(&thread, &handle_, sizeof thread);
  pthread_kill(thread, sig);
}

void WorkerThread::join() noexcept {
  if (!running_) return;
  pthread_t thread;
  std::memcpy(&thread, &handle_, sizeof thread);
  pthread_join(thread, nullptr);
  running_ = false;
}

}  // namespace varnex
