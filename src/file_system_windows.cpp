// File system on Windows: the C runtime's descriptors, every one used in
// binary mode, with the text translation of output done here. The buffered
// streams hand whole buffers to write_all; translating them in one pass and
// writing the result with one WriteFile per chunk is much cheaper than the
// runtime's text-mode _write, which writes a few hundred bytes at a time.
// The translation goes through memory of the caller's (TextScratch), so
// that threads writing different files at the same moment never share it.
//
// Names are passed to _open as they are, so they are taken in the ANSI code
// page, as fopen takes them.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "file_system.hpp"

namespace varnex {

namespace {

// Input bytes translated per chunk; the translation at most doubles them.
constexpr std::size_t kTextChunk = std::size_t{1} << 16;
// The chunk when the caller's scratch memory cannot be had: translated on
// the stack, with more WriteFile calls, but written all the same.
constexpr std::size_t kStackTextChunk = std::size_t{1} << 11;

int errno_from(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

// _open refuses a directory with EACCES, as it refuses a file it may not
// open; the two are told apart here so that the message names the reason.
int open_error(const std::string& name) {
  const int err = errno;
  if (err == EACCES) {
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return EISDIR;
  }
  return err;
}

int write_raw(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk =
        size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(handle, data, chunk, &put, nullptr)) {
      return errno_from(::GetLastError());
    }
    if (put == 0) return EIO;
    data += put;
    size -= put;
  }
  return 0;
}

// Writes `data` with every line feed preceded by a carriage return, as the
// C runtime writes a text stream: a carriage return already in the data
// stays, so "\r\n" becomes "\r\r\n". Translates `chunk` input bytes at a
// time into `room`, which holds twice as many.
int write_text(HANDLE handle, const char* data, std::size_t size, char* room,
               std::size_t chunk) {
  while (size > 0) {
    const std::size_t take = size < chunk ? size : chunk;
    const char* p = data;
    const char* const end = data + take;
    char* out = room;
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      const char* stop = nl ? static_cast<const char*>(nl) : end;
      std::memcpy(out, p, static_cast<std::size_t>(stop - p));
      out += stop - p;
      p = stop;
      if (nl) {
        *out++ = '\r';
        *out++ = '\n';
        ++p;
      }
    }
    const int err =
        write_raw(handle, room, static_cast<std::size_t>(out - room));
    if (err != 0) return err;
    data += take;
    size -= take;
  }
  return 0;
}

}  // namespace

int open_for_reading(const std::string& name, int& fd) {
  const int f = ::_open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (f < 0) return open_error(name);
  fd = f;
  return 0;
}

int open_standard_input(int& fd) {
  const int f = ::_dup(0);
  if (f < 0) return errno;
  // The runtime hands standard input over in text mode.
  ::_setmode(f, _O_BINARY);
  fd = f;
  return 0;
}

long read_some(int fd, char* data, std::size_t size) {
  const unsigned int n = size > static_cast<std::size_t>(INT_MAX)
                             ? INT_MAX
                             : static_cast<unsigned int>(size);
  const int got = ::_read(fd, data, n);
  if (got >= 0) return got;
  return -static_cast<long>(errno);
}

// A positioned read on Windows moves the file's position as well, which
// would disturb the sequential reads; callers then read sequentially only.
long read_some_at(int, char*, std::size_t, std::uint64_t) { return -ENOSYS; }

int seek_to(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? errno
                                                                     : 0;
}

int write_all(int fd, const char* data, std::size_t size, WriteMode mode,
              TextScratch& scratch) {
  // The operating system's handle, so that the runtime's own text mode
  // (standard output's) cannot translate a second time.
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1) return EBADF;
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  if (mode == WriteMode::kRaw) return write_raw(handle, data, size);
  if (!scratch.room)
    scratch.room.reset(new (std::nothrow) char[2 * kTextChunk]);
  if (scratch.room)
    return write_text(handle, data, size, scratch.room.get(), kTextChunk);
  char room[2 * kStackTextChunk];
  return write_text(handle, data, size, room, kStackTextChunk);
}

int close_file(int fd) {
  if (::_close(fd) != 0) return errno;
  return 0;
}

bool is_terminal(int fd) {
  // _isatty holds for every character device, the NUL device too; only a
  // console shows what is written at once.
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  DWORD mode = 0;
  return os_handle != -1 &&
         ::GetConsoleMode(reinterpret_cast<HANDLE>(os_handle), &mode) != 0;
}

namespace {

void identity_from(const BY_HANDLE_FILE_INFORMATION& info,
                   FileIdentity& identity) {
  identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

}  // namespace

int identify_file(int fd, FileIdentity& identity) {
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1) return EBADF;
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  identity = FileIdentity{};
  // Consoles, pipes and the NUL device have no file index.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info))
    return errno_from(::GetLastError());
  identity_from(info, identity);
  return 0;
}

int identify_path(const std::string& name, FileIdentity& identity) {
  // Opened for its attributes only, sharing everything: no data is read
  // or written, and other programs' openings are not disturbed.
  const HANDLE handle = ::CreateFileA(
      name.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? ENOENT
               : errno_from(error);
  }
  identity = FileIdentity{};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  const bool got = disk && ::GetFileInformationByHandle(handle, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!disk) return 0;
  if (!got) return errno_from(error);
  identity_from(info, identity);
  return 0;
}

int open_for_writing_unemptied(const std::string& name, int& fd,
                               bool* created) {
  constexpr int kWrite = _O_WRONLY | _O_BINARY | _O_NOINHERIT;
  int f = -1;
  bool made = false;
  if (created == nullptr) {
    f = ::_open(name.c_str(), kWrite | _O_CREAT, _S_IREAD | _S_IWRITE);
  } else {
    // _O_EXCL tells a file made here from one that was there.
    f = ::_open(name.c_str(), kWrite | _O_CREAT | _O_EXCL,
                _S_IREAD | _S_IWRITE);
    made = f >= 0;
    if (f < 0 && errno == EEXIST) f = ::_open(name.c_str(), kWrite);
  }
  if (f < 0) return open_error(name);
  fd = f;
  if (created != nullptr) *created = made;
  return 0;
}

int empty_file(int fd) {
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1) return EBADF;
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handle))
    return errno_from(::GetLastError());
  return 0;
}

int remove_file(const std::string& name) {
  return ::_unlink(name.c_str()) == 0 ? 0 : errno;
}

int list_folder(const std::string& name, std::vector<std::string>& names) {
  WIN32_FIND_DATAA found;
  const std::string pattern = name + "\\*";
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : errno_from(error);
  }
  // Closed however this ends, memory running out included.
  const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(search,
                                                            ::FindClose);
  do {
    const std::string_view entry_name(found.cFileName);
    if (entry_name == "." || entry_name == "..") continue;
    names.emplace_back(entry_name);
  } while (::FindNextFileA(search, &found));
  const DWORD error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? 0 : errno_from(error);
}

int remove_empty_folder(const std::string& name) {
  return ::RemoveDirectoryA(name.c_str()) ? 0 : errno_from(::GetLastError());
}

namespace {

// The lock covers one byte far beyond any file's end: Windows locks are
// mandatory for the bytes they cover, and no data is ever there, so other
// programs can still read the locked file.
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

FileLock lock_file(int fd) {
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1) return FileLock::kUnsupported;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (::LockFileEx(reinterpret_cast<HANDLE>(os_handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
    return FileLock::kTaken;
  const DWORD error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION
             ? FileLock::kHeldElsewhere
             : FileLock::kRefused;
}

void unlock_file(int fd) {
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1) return;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(reinterpret_cast<HANDLE>(os_handle), 0, 1, 0, &at);
}

bool file_names_ignore_case() { return true; }

}  // namespace varnex
