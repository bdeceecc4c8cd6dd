/* Fault injection for the program's tests, loaded into the program with
 * LD_PRELOAD (glibc). Each fault is switched on by an environment variable
 * read at the first call; without them every call goes through unchanged.
 *
 *   VARNEX_FAULT_ALLOCATIONS=N  every allocation after the first N fails
 *                               (malloc, calloc, realloc, memalign and the
 *                               rest return null with ENOMEM), so that
 *                               operator new throws std::bad_alloc
 *   VARNEX_FAULT_WRITES=KIND    writes to descriptors 3 and up:
 *                               "short"  take at most half of each write
 *                               "eintr"  every other call fails with EINTR
 *                                        before writing anything
 *   VARNEX_FAULT_WRITE_BYTES=N  with KIND "enospc": after N bytes written in
 *                               all, every write fails with ENOSPC
 *   VARNEX_FAULT_FLOCK=enolck   every flock fails with ENOLCK, as on a
 *                               file system without a lock service
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

enum { kWritesPlain, kWritesShort, kWritesEintr, kWritesEnospc };

static atomic_long allocations_left = -2; /* -2: not read yet, -1: no limit */
static atomic_int write_kind = -1;        /* -1: not read yet */
static atomic_long write_bytes_left = -1;
static atomic_long write_calls = 0;

static long number_from(const char* text) {
  return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : -1;
}

/* True when this allocation is to fail. getenv allocates nothing. */
static int allocation_fails(void) {
  long left = atomic_load(&allocations_left);
  if (left == -2) {
    const long limit = number_from(getenv("VARNEX_FAULT_ALLOCATIONS"));
    long expected = -2;
    atomic_compare_exchange_strong(&allocations_left, &expected,
                                   limit >= 0 ? limit : -1);
    left = atomic_load(&allocations_left);
  }
  if (left < 0) return 0;
  if (atomic_fetch_sub(&allocations_left, 1) > 0) return 0;
  atomic_store(&allocations_left, 0);
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t n) { return allocation_fails() ? NULL : __libc_malloc(n); }
void* calloc(size_t k, size_t n) {
  return allocation_fails() ? NULL : __libc_calloc(k, n);
}
void* realloc(void* p, size_t n) {
  return allocation_fails() ? NULL : __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  return allocation_fails() ? NULL : __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

static int kind_of_writes(void) {
  int kind = atomic_load(&write_kind);
  if (kind >= 0) return kind;
  const char* text = getenv("VARNEX_FAULT_WRITES");
  kind = kWritesPlain;
  if (text != NULL && strcmp(text, "short") == 0) kind = kWritesShort;
  if (text != NULL && strcmp(text, "eintr") == 0) kind = kWritesEintr;
  if (text != NULL && strcmp(text, "enospc") == 0) {
    kind = kWritesEnospc;
    atomic_store(&write_bytes_left,
                 number_from(getenv("VARNEX_FAULT_WRITE_BYTES")));
  }
  atomic_store(&write_kind, kind);
  return kind;
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (real_write == NULL) {
    /* dlsym gives an object pointer; its bits are the function's address
     * (POSIX guarantees the conversion that ISO C leaves open). */
    void* found = dlsym(RTLD_NEXT, "write");
    memcpy(&real_write, &found, sizeof real_write);
  }
  if (fd < 3 || size == 0) return real_write(fd, data, size);
  switch (kind_of_writes()) {
    case kWritesShort:
      return real_write(fd, data, size > 1 ? size / 2 : size);
    case kWritesEintr:
      if (atomic_fetch_add(&write_calls, 1) % 2 == 0) {
        errno = EINTR;
        return -1;
      }
      return real_write(fd, data, size);
    case kWritesEnospc: {
      const long left = atomic_load(&write_bytes_left);
      if (left <= 0) {
        errno = ENOSPC;
        return -1;
      }
      const size_t take = (size_t)left < size ? (size_t)left : size;
      const ssize_t put = real_write(fd, data, take);
      if (put > 0) atomic_fetch_sub(&write_bytes_left, (long)put);
      return put;
    }
    default:
      return real_write(fd, data, size);
  }
}

int flock(int fd, int operation) {
  static int (*real_flock)(int, int);
  const char* fault = getenv("VARNEX_FAULT_FLOCK");
  if (fault != NULL && strcmp(fault, "enolck") == 0) {
    errno = ENOLCK;
    return -1;
  }
  if (real_flock == NULL) {
    void* found = dlsym(RTLD_NEXT, "flock");
    memcpy(&real_flock, &found, sizeof real_flock);
  }
  return real_flock(fd, operation);
}
