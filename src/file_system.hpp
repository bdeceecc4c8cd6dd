// File system: the few operating-system calls the input and output files
// need, kept in one place so that the rest of the program has
// no platform code. The file functions return 0 or an errno value instead of
// setting errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

// Opens an existing file for reading, without line-end translation.
// A directory is refused with EISDIR.
int open_for_reading(const std::string& name, int& fd);
// A descriptor of its own for standard input, read without line-end
// translation, so that closing it leaves standard input open. Returns 0 or
// the errno.
int open_standard_input(int& fd);
// Reads up to `size` bytes; returns the count, 0 at the end, -errno on error.
long read_some(int fd, char* data, std::size_t size);
// Reads up to `size` bytes from `offset` on, leaving the position that
// read_some reads from where it was, so that another thread may read the
// same file meanwhile; returns as read_some does, -ENOSYS where the system
// cannot.
long read_some_at(int fd, char* data, std::size_t size, std::uint64_t offset);
// Moves the position read_some reads from to `offset`. Returns 0 or the
// errno.
int seek_to(int fd, std::uint64_t offset);
// How write_all hands bytes to the system. The writer of a descriptor
// knows what it writes: the program's output files and standard output are
// text.
enum class WriteMode {
  kText,  // on Windows each line feed goes out as CR LF, as the C runtime
          // writes a text stream; elsewhere the bytes go out unchanged
  kRaw,   // the bytes go out unchanged everywhere
};

// Memory in which write_all translates text on its way out. It belongs to
// whoever writes the descriptor and serves one thread at a time: threads
// that write at the same moment each need their own. write_all takes the
// memory on its first text write where text is translated (Windows);
// elsewhere it stays empty.
struct TextScratch {
  std::unique_ptr<char[]> room;
};

// Writes all `size` bytes, retrying short writes; in kText mode, as text
// translated through `scratch`. Returns 0 or the errno.
int write_all(int fd, const char* data, std::size_t size, WriteMode mode,
              TextScratch& scratch);
int close_file(int fd);
bool is_terminal(int fd);
// The width in columns of the terminal (console window) that `fd` writes
// to, or 0 when it is not one or its width is unknown.
unsigned terminal_columns(int fd);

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
// The identity of the file `name` leads to (links followed), without
// opening it for reading or writing: a named pipe is not waited on. Returns
// 0 or the errno (ENOENT for a name that leads nowhere).
int identify_path(const std::string& name, FileIdentity& identity);
// Opens `name` for writing without emptying it, creating it if missing.
// The descriptor takes bytes as they are; its writer decides whether they
// are text (see WriteMode). With `created` given, tells whether this
// call made the file: a name that existed before (a dangling symbolic link too)
// counts as not created, so that removing what a run created never removes
// something of the user's.
int open_for_writing_unemptied(const std::string& name, int& fd,
                               bool* created = nullptr);
// Cuts the file open on `fd` to 0 bytes. Returns 0 or the errno.
int empty_file(int fd);
// Removes the file `name`. Returns 0 or the errno.
int remove_file(const std::string& name);
// Removes the folder `name` when it is empty; allocates nothing. Returns 0
// or the errno (ENOTEMPTY when something is in it).
int remove_empty_folder(const std::string& name);

// An exclusive advisory lock on an open file, taken without waiting. The
// lock belongs to the opened file, not to the process: a second opening of
// the same file, in this process or another, cannot take it while the
// first holds it, and it ends when the descriptor is closed.
enum class FileLock {
  kTaken,
  kHeldElsewhere,  // another opening of the file holds it
  kRefused,        // an ordinary file, but its file system would not lock
                   // it (no lock service, as on some network shares)
  kUnsupported,    // not an ordinary file: nothing to lock
};
FileLock lock_file(int fd);
void unlock_file(int fd);

// Makes the folder `name`; its parent must exist. Returns 0 or the errno
// (EEXIST when something has that name).
int make_folder(const std::string& name);

// What a name leads to, links followed. A name that cannot be looked at
// counts as missing.
enum class PathKind { kMissing, kFile, kFolder, kOther };
PathKind path_kind(const std::string& name);

// One name in a folder, without the folder.
struct FolderEntry {
  std::string name;
  bool folder = false;  // a folder (links followed)
};
// Appends the names in `folder` ("." and ".." left out) to `entries`, in
// the order the system lists them. Memory running out throws
// std::bad_alloc, as elsewhere; the standard library's folder iterator
// would end the process instead. Returns 0 or the errno.
int list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

// Whether the file system tells names apart regardless of case, as
// Windows does: two exports whose outputs differ only in case would write
// the same files there.
bool file_names_ignore_case();
// `name` with its letters in one case, for comparing names and matching
// patterns without regard to case: on Windows every letter, as NTFS
// compares names ("Ä" and "ä" alike); elsewhere the ASCII letters. Letters
// come out in lower case, so that names sort with "_" before the letters.
std::string fold_name_case(std::string_view name);

// Writes `parts` one after another to `stream` (standard output or error)
// and hands them over, with no other thread's text between them. The text
// is UTF-8: a Windows console is given it as wide characters, so that every
// name shows as it is; anywhere else the bytes go out as they are. Returns 0
// or the errno; allocates nothing.
int write_text_parts(std::FILE* stream,
                     std::initializer_list<std::string_view> parts);

// A name read from standard input, as UTF-8. On Windows a name typed on a
// console comes in the console's code page (850 on a Western European
// one), and one piped from a file is taken as UTF-8 when it is (Notepad's
// byte-order mark at the start dropped), else in that code page. Elsewhere
// the bytes are the name.
std::string name_from_standard_input(std::string_view typed);

}  // namespace varnex
