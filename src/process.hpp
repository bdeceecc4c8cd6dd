// Process settings: the operating system's ways of ending or stopping the
// process that the run takes over (broken pipes, the file-size limit,
// closed standard descriptors, interruption signals), and the sample
// store's memory. One implementation per platform: process_posix.cpp and
// process_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnex {

// Lets a write to a pipe whose reader has gone fail with EPIPE instead of
// ending the process, so that closing the console's reader (say, piping the
// transcript into head) cannot cut the output files short.
void keep_running_on_broken_pipe();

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

// The program's arguments (the program's name first) as UTF-8. On Windows
// they are taken from the wide command line, so that a name in any script
// arrives as typed whatever the ANSI code page; elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

// True where "/?" asks a program for its help (Windows); elsewhere it is a
// file name like any other.
bool slash_asks_for_help() noexcept;

// True where a program expands "*" and "?" in its own arguments (Windows:
// its shells hand them over as typed); POSIX shells expand for it.
bool program_expands_wildcards() noexcept;
// Ends the process as `signal` would have ended it had it not been caught:
// default action restored and the signal raised again, so that the shell
// sees 128 + its number. On Windows the exit code of a console program
// ended by Ctrl-C, STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_by_interruption(int signal);

// Zero-filled memory for `count` doubles, taken as address space: the
// operating system commits each page when it is first touched, so the parts
// never written cost no memory (fewer than 16,384 come from the heap).
// Where the system offers transparent huge pages, the part past the first 2 MiB
// up to the 2 MiB boundary at or past `huge_below` doubles is backed by them,
// so that filling a large array takes one page fault per 2 MiB instead of one
// per 4 KiB, while a small array, and the part past that boundary, stay on
// small pages (0: small pages throughout). Returns nullptr when the memory
// cannot be had.
double* reserve_zeroed_doubles(std::size_t count, std::size_t huge_below);
// Zero-filled memory for `count` doubles on huge pages throughout where the
// system offers them (small pages where it does not): for a buffer that is
// filled whole, such as a background record's copy of its samples, and
// is best taken in whole 2 MiB pages (count a multiple of 262,144). On a
// virtual machine we measured, the first touch of each small page cost
// more than copying into it. Returns nullptr when the memory cannot be had.
double* reserve_huge_doubles(std::size_t count);
// Gives back memory from reserve_zeroed_doubles or reserve_huge_doubles;
// `count` is the one it was reserved with. A null pointer is ignored.
void release_doubles(double* data, std::size_t count);

// The machine's physical memory in bytes (a large figure where it cannot
// be told), and the process's address-space limit in bytes (0: none).
std::uint64_t physical_memory_bytes() noexcept;
std::uint64_t address_space_limit_bytes() noexcept;

// Keeps threads that allocate little from taking an allocator arena of
// their own each: glibc reserves 64 MiB of address space per arena, which
// counts against an address-space limit (ulimit -v); and has large buffers
// mapped for themselves, so that what one export freed is free for the
// next. Call before the first thread starts. Does nothing where the
// allocator has no such arenas.
void prepare_allocator_for_threads();

}  // namespace varnex
