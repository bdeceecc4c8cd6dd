/* The floor of a conversion that holds a whole record in memory: what is
 * left of the program's run on one large record when parsing and formatting
 * cost nothing. It reads the export in 1 MiB blocks, touches a store of
 * four arrays of `samples` doubles (on huge pages where the system has
 * them, as the program's store; two threads touch a half each) unless
 * `samples` is 0, and writes `out_bytes` bytes into three files named
 * <prefix>0, <prefix>1 and <prefix>2 from one 1 MiB buffer.
 *
 *   store_floor EXPORT PREFIX SAMPLES OUT_BYTES
 *
 * See store_floor.sh for the measurement that uses it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static char block[1 << 20];

struct half {
  char* start;
  size_t bytes;
};

static void* touch(void* arg) {
  const struct half* h = arg;
  memset(h->start, 1, h->bytes);
  return NULL;
}

static int fail(const char* what, const char* name) {
  fprintf(stderr, "store_floor: %s %s\n", what, name);
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: store_floor EXPORT PREFIX SAMPLES OUT_BYTES\n");
    return 2;
  }
  const size_t samples = strtoull(argv[3], NULL, 10);
  const unsigned long long out_bytes = strtoull(argv[4], NULL, 10);
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return fail("cannot open", argv[1]);

  const size_t store_bytes = 4 * samples * sizeof(double);
  pthread_t other;
  struct half halves[2];
  if (store_bytes > 0) {
    char* store = mmap(NULL, store_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (store == MAP_FAILED) return fail("no memory for", "the store");
    madvise(store, store_bytes, MADV_HUGEPAGE);
    halves[0] = (struct half){store, store_bytes / 2};
    halves[1] = (struct half){store + store_bytes / 2,
                              store_bytes - store_bytes / 2};
    if (pthread_create(&other, NULL, touch, &halves[1]) != 0)
      return fail("cannot start", "a thread");
    touch(&halves[0]);
  }
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
  }
  if (got < 0) return fail("cannot read", argv[1]);
  if (store_bytes > 0) pthread_join(other, NULL);

  memset(block, '7', sizeof block);
  for (int f = 0; f < 3; ++f) {
    char name[4096];
    snprintf(name, sizeof name, "%s%d", argv[2], f);
    const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return fail("cannot create", name);
    unsigned long long left = out_bytes / 3 + (f == 0 ? out_bytes % 3 : 0);
    while (left > 0) {
      const size_t n = left < sizeof block ? (size_t)left : sizeof block;
      if (write(out, block, n) != (ssize_t)n) return fail("cannot write", name);
      left -= n;
    }
    if (close(out) != 0) return fail("cannot close", name);
  }
  return 0;
}
