// File system: the few operating-system calls the buffered streams and the
// sample store need, kept in one place so that the rest of the program has
// no platform code. The file functions return 0 or an errno value instead of
// setting errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace varnex {

// Opens an existing file for reading, without line-end translation.
// A directory is refused with EISDIR.
int open_for_reading(const std::string& name, int& fd);
// Reads up to `size` bytes; returns the count, 0 at the end, -errno on error.
long read_some(int fd, char* data, std::size_t size);
// Writes all `size` bytes, retrying short writes. On Windows standard
// output and standard error are text too, as the C runtime opens them.
int write_all(int fd, const char* data, std::size_t size);
int close_file(int fd);
bool is_terminal(int fd);
// Lets a write to a pipe whose reader has gone fail with EPIPE instead of
// ending the process, so that closing the console's reader (say, piping the
// transcript into head) cannot cut the output files short.
void keep_running_on_broken_pipe();

// What tells one file from another, whatever name, link or path leads to
// it: the device and inode number on POSIX, the volume serial number and
// file index on Windows. Only ordinary files are compared (and emptied):
// devices, pipes and terminals are written as they are.
struct FileIdentity {
  bool regular = false;  // an ordinary file, whose identity is known
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;  // bytes, when regular

  bool same_file(const FileIdentity& other) const noexcept {
    return regular && other.regular && volume == other.volume &&
           index == other.index;
  }
};

// The identity of the file open on `fd`. Returns 0 or the errno.
int identify_file(int fd, FileIdentity& identity);
// Opens `name` for writing as text without emptying it, creating it if
// missing: on Windows write_all writes each line feed of the file as CR LF;
// elsewhere bytes go out unchanged. With `created` given, tells whether this call
// made the file: a name that existed before (a dangling symbolic link too)
// counts as not created, so that removing what a run created never removes
// something of the user's.
int open_for_writing_unemptied(const std::string& name, int& fd,
                               bool* created = nullptr);
// Cuts the file open on `fd` to 0 bytes. Returns 0 or the errno.
int empty_file(int fd);
// Removes the file `name`. Returns 0 or the errno.
int remove_file(const std::string& name);

// An exclusive advisory lock on an open file, taken without waiting. The
// lock belongs to the opened file, not to the process: a second opening of
// the same file, in this process or another, cannot take it while the
// first holds it, and it ends when the descriptor is closed.
enum class FileLock {
  kTaken,
  kHeldElsewhere,  // another opening of the file holds it
  kUnsupported,    // the file or its file system cannot be locked
};
FileLock lock_file(int fd);
void unlock_file(int fd);

// A write beyond the file-size limit (ulimit -f) fails with EFBIG instead
// of ending the process, so that the file is named and the run goes on.
void keep_running_past_file_size_limit();
// Opens the null device on whichever of standard input, output and error
// is closed, so that no file the run opens can take their numbers (an
// error line would otherwise land in the file that took descriptor 2).
void open_closed_standard_descriptors();

// Interruption of the scan. While caught, SIGINT, SIGTERM and SIGHUP (on
// Windows Ctrl-C, Ctrl-Break and closing the console window) only set a
// flag, which the scanner reads once per input block and the writer once per
// round of samples; the run then removes the record in hand, writes out the
// summary files and ends by the same signal. A signal that is ignored when
// catching begins (nohup) stays ignored.
void catch_interruptions();
// Gives the signals their default action back, before the key wait, which
// handles them itself.
void stop_catching_interruptions();
// The signal that interrupted the run, or 0. Stays set once set.
int interruption_signal() noexcept;
// Hands the interrupting signal to `thread` as well, so that a read it is
// waiting in (a pipe) is given up as it is in the thread that took the
// signal. Does nothing where such reads are not given up (Windows).
void pass_interruption_to(std::thread& thread);
// Ends the process as `signal` would have ended it had it not been caught:
// default action restored and the signal raised again, so that the shell
// sees 128 + its number. On Windows the exit code of a console program
// ended by Ctrl-C, STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_by_interruption(int signal);

// Whether the file system tells names apart regardless of case, as
// Windows does: two exports whose outputs differ only in case would write
// the same files there.
bool file_names_ignore_case();

// Keeps threads that allocate little from taking an allocator arena of
// their own each: glibc reserves 64 MiB of address space per arena, which
// counts against an address-space limit (ulimit -v). Call before the
// first thread starts. Does nothing where the allocator has no such arenas.
void share_allocator_arenas();

// Zero-filled memory for `count` doubles, taken as address space: the
// operating system commits each page when it is first touched, so the parts
// never written cost no memory. Where the system offers transparent huge
// pages, everything past the first 2 MiB is backed by them, so that filling
// a large array takes one page fault per 2 MiB instead of one per 4 KiB,
// while a small array stays on small pages. Returns nullptr when the memory
// cannot be had.
double* reserve_zeroed_doubles(std::size_t count);
// Gives back memory from reserve_zeroed_doubles; `count` is the one it was
// reserved with. A null pointer is ignored.
void release_doubles(double* data, std::size_t count);

}  // namespace varnex
