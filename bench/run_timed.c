/* Runs one command and prints its wall time, CPU times, peak resident
 * memory and page faults on one line, for run_benchmarks.sh:
 *
 *   run_timed [-C DIR] [-i STDIN] [-o STDOUT] [-e STDERR] -- COMMAND ARGS...
 *
 * prints "wall user sys maxrss_kb minflt majflt status", the times in
 * seconds. The child runs in DIR (default: here) in a session of its own,
 * so that it has no controlling terminal: the converter's wait for a key at
 * the end of a run then returns at once. The clock starts just before fork
 * and stops when wait4 returns, so process start and exit are included, as
 * for a user typing the command. CPU times, peak RSS and faults come from
 * the rusage that wait4 returns for the child. status is the exit status,
 * or 128 + the signal number.
 *
 * Build: cc -O2 -o run_timed run_timed.c
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void redirect(const char* path, int fd, int flags) {
  if (!path) return;
  int f = open(path, flags, 0644);
  if (f < 0 || dup2(f, fd) < 0) {
    perror(path);
    _exit(126);
  }
  close(f);
}

static double seconds(struct timeval tv) {
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

int main(int argc, char** argv) {
  const char *dir = NULL, *in = NULL, *out = NULL, *err = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "+C:i:o:e:")) != -1) {
    switch (opt) {
      case 'C': dir = optarg; break;
      case 'i': in = optarg; break;
      case 'o': out = optarg; break;
      case 'e': err = optarg; break;
      default:
        fprintf(stderr,
                "usage: run_timed [-C DIR] [-i STDIN] [-o STDOUT] [-e STDERR] "
                "-- COMMAND ARGS...\n");
        return 2;
    }
  }
  if (optind >= argc) {
    fprintf(stderr, "run_timed: no command\n");
    return 2;
  }
  char** command = argv + optind;

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    setsid();
    if (dir && chdir(dir) != 0) {
      perror(dir);
      _exit(126);
    }
    redirect(in, STDIN_FILENO, O_RDONLY);
    redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    execvp(command[0], command);
    perror(command[0]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = (double)(end.tv_sec - start.tv_sec) +
                (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %.6f %.6f %ld %ld %ld %d\n", wall, seconds(usage.ru_utime),
         seconds(usage.ru_stime), usage.ru_maxrss, usage.ru_minflt,
         usage.ru_majflt, code);
  return 0;
}
