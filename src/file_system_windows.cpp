// File system on Windows: the C runtime's descriptors, every one used in
// binary mode, with the text translation of output done here. The buffered
// streams hand whole buffers to write_all; translating them in one pass and
// writing the result with one WriteFile per chunk is much cheaper than the
// runtime's text-mode _write, which writes a few hundred bytes at a time.
// The translation goes through memory of the caller's (TextScratch), so
// that threads writing different files at the same moment never share it.
//
// Names are held as UTF-8 and handed to the wide calls (CreateFileW and its
// kin) as UTF-16, so that any name the system can hold works, whatever the
// ANSI code page; a path too long for the calls' usual limit is made
// absolute and given the "\\?\" prefix that lifts it.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.hpp"
#include "unicode_text.hpp"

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

// The errno of a failed call that took a name, as the C runtime maps it.
int name_errno(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EINVAL;
  }
}

// The calls' usual limit on a path, less room for a file name of 8.3 that
// CreateDirectoryW keeps.
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

bool has_device_prefix(const wchar_t* path) {
  return path[0] == L'\\' && path[1] == L'\\' &&
         (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
}

// Writes into `out` (room for `room` units, ended by a NUL) the form of the
// UTF-16 name `name` the wide calls take: as it is when it is short enough,
// otherwise made absolute (which also turns "/" into "\\" and takes "." and
// ".." away, as the prefix requires) and prefixed with "\\?\", or
// "\\?\UNC\" for a network path. Returns false when it does not fit.
bool long_form(const wchar_t* name, wchar_t* out, DWORD room) {
  wchar_t* const full = out + 8;  // room for the prefix before it
  const DWORD length = ::GetFullPathNameW(name, room - 8, full, nullptr);
  if (length == 0 || length >= room - 8) return false;
  if (length < kShortPathLimit || has_device_prefix(full)) {
    if (length < kShortPathLimit) {
      std::size_t i = 0;
      for (; name[i] != L'\0' && i + 1 < room; ++i) out[i] = name[i];
      out[i] = L'\0';
    } else {
      std::memmove(out, full, (std::size_t{length} + 1) * sizeof(wchar_t));
    }
    return true;
  }
  if (full[0] == L'\\' && full[1] == L'\\') {
    // \\server\share\... becomes \\?\UNC\server\share\...
    std::memmove(out + 8, full + 2,
                 (std::size_t{length} - 1) * sizeof(wchar_t));
    std::wmemcpy(out, L"\\\\?\\UNC\\", 8);
  } else {
    std::memmove(out + 4, full, (std::size_t{length} + 1) * sizeof(wchar_t));
    std::wmemcpy(out, L"\\\\?\\", 4);
  }
  return true;
}

// The longest path the wide calls take, in units, with its end.
constexpr std::size_t kWidePathRoom = 32768 + 16;

// `name` (UTF-8) as the wide calls take it.
std::wstring wide_name(std::string_view name) {
  std::wstring utf16(name.size() + 1, L'\0');
  utf16.resize(utf16_from_utf8(name, utf16.data()));
  const DWORD need = ::GetFullPathNameW(utf16.c_str(), 0, nullptr, nullptr);
  if (need <= kShortPathLimit || need > kWidePathRoom - 16) return utf16;
  std::wstring out(need + 16, L'\0');
  if (!long_form(utf16.c_str(), out.data(), static_cast<DWORD>(out.size())))
    return utf16;  // the call then names what is wrong with it
  out.resize(std::wcslen(out.c_str()));
  return out;
}

// Why opening `name` failed: a directory is refused as if access were
// denied, and is told apart here so that the message names the reason.
int open_error(const std::wstring& name, DWORD error) {
  const int err = name_errno(error);
  if (err == EACCES) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return EISDIR;
  }
  return err;
}

// A descriptor of the C runtime's for `handle`, in binary mode; the handle
// is closed when none can be had.
int descriptor_for(HANDLE handle, int flags, int& fd) {
  const int f =
      ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
  if (f < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  fd = f;
  return 0;
}

// Whether `handle` is a console, which takes text as wide characters.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode) != 0;
}

// Writes UTF-8 text to a console as wide characters, in pieces converted on
// the stack so that nothing is allocated (an error line about memory
// running out is written this way too). A piece ends before a sequence the
// next one completes, so that no character is cut in two.
int write_console(HANDLE handle, std::string_view text) {
  constexpr std::size_t kPiece = 1024;
  wchar_t wide[kPiece];
  while (!text.empty()) {
    std::size_t take = text.size() < kPiece ? text.size() : kPiece;
    if (take < text.size()) {
      std::size_t back = 0;
      while (back < 3 && back < take &&
             (static_cast<unsigned char>(text[take - back]) & 0xC0) == 0x80)
        ++back;
      if (back < take) take -= back;
    }
    std::size_t n = utf16_from_utf8(text.substr(0, take), wide);
    const wchar_t* p = wide;
    while (n > 0) {
      DWORD put = 0;
      if (!::WriteConsoleW(handle, p, static_cast<DWORD>(n), &put, nullptr))
        return errno_from(::GetLastError());
      if (put == 0) return EIO;
      p += put;
      n -= put;
    }
    text.remove_prefix(take);
  }
  return 0;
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
  const std::wstring wide = wide_name(name);
  // Shared for reading and writing, as the C runtime's _open shares.
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return open_error(wide, ::GetLastError());
  return descriptor_for(handle, _O_RDONLY | _O_BINARY, fd);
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
  // A console shows the UTF-8 text as it is meant only when it is handed
  // over as wide characters; it moves to a new line on a line feed alone.
  if (is_console(handle))
    return write_console(handle, std::string_view(data, size));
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

unsigned terminal_columns(int fd) {
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (os_handle == -1 || ::GetConsoleScreenBufferInfo(
                             reinterpret_cast<HANDLE>(os_handle), &info) == 0)
    return 0;
  // The window's width, not the buffer's: the buffer may be far wider
  // than what is seen, and a line past the window's edge would be hidden.
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? static_cast<unsigned>(width) : 0;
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
  const std::wstring wide = wide_name(name);
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const int err = name_errno(error);
    return err == EINVAL ? errno_from(error) : err;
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
  const std::wstring wide = wide_name(name);
  const auto open = [&wide](DWORD disposition) {
    return ::CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool made = false;
  if (created == nullptr) {
    handle = open(OPEN_ALWAYS);
  } else {
    // CREATE_NEW tells a file made here from one that was there.
    handle = open(CREATE_NEW);
    made = handle != INVALID_HANDLE_VALUE;
    if (!made && ::GetLastError() == ERROR_FILE_EXISTS)
      handle = open(OPEN_EXISTING);
  }
  if (handle == INVALID_HANDLE_VALUE) return open_error(wide, ::GetLastError());
  const int err = descriptor_for(handle, _O_WRONLY | _O_BINARY, fd);
  if (err == 0 && created != nullptr) *created = made;
  return err;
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
  return ::DeleteFileW(wide_name(name).c_str()) ? 0
                                                : name_errno(::GetLastError());
}

int remove_empty_folder(const std::string& name) {
  // Converted on the stack: this runs when memory has run out.
  wchar_t utf16[kWidePathRoom];
  wchar_t wide[kWidePathRoom];
  if (name.size() >= kWidePathRoom) return ENAMETOOLONG;
  utf16[utf16_from_utf8(name, utf16)] = L'\0';
  if (!long_form(utf16, wide, static_cast<DWORD>(kWidePathRoom)))
    return ENAMETOOLONG;
  return ::RemoveDirectoryW(wide) ? 0 : name_errno(::GetLastError());
}

int list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::wstring pattern = wide_name(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : name_errno(error);
  }
  // Closed however this ends, memory running out included.
  const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(search,
                                                            ::FindClose);
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back(
        {utf8_from_utf16(name.data(), name.size()),
         (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? 0 : name_errno(error);
}

int make_folder(const std::string& name) {
  return ::CreateDirectoryW(wide_name(name).c_str(), nullptr)
             ? 0
             : name_errno(::GetLastError());
}

PathKind path_kind(const std::string& name) {
  const std::wstring wide = wide_name(name);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return PathKind::kFolder;
  FileIdentity identity;
  if (identify_path(name, identity) != 0) return PathKind::kMissing;
  return identity.regular ? PathKind::kFile : PathKind::kOther;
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

std::string fold_name_case(std::string_view name) {
  // Upper case as NTFS compares names, letter by letter and the same in
  // every locale; then lower case, so that names sort as they did when
  // only ASCII letters were folded ("_" before the letters).
  std::wstring wide(name.size() + 1, L'\0');
  wide.resize(utf16_from_utf8(name, wide.data()));
  if (wide.empty()) return {};
  std::wstring folded(wide.size(), L'\0');
  const int length = static_cast<int>(wide.size());
  for (const DWORD map : {DWORD{LCMAP_UPPERCASE}, DWORD{LCMAP_LOWERCASE}}) {
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, map, wide.data(), length,
                        folded.data(), length, nullptr, nullptr, 0) != length)
      return std::string(name);
    wide.swap(folded);
  }
  return utf8_from_utf16(wide.data(), wide.size());
}

int write_text_parts(std::FILE* stream,
                     std::initializer_list<std::string_view> parts) {
  const std::intptr_t os_handle = ::_get_osfhandle(::_fileno(stream));
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  int err = 0;
  ::_lock_file(stream);
  if (os_handle != -1 && is_console(handle)) {
    std::fflush(stream);
    for (const std::string_view part : parts)
      if (err == 0) err = write_console(handle, part);
  } else {
    errno = 0;
    for (const std::string_view part : parts)
      if (std::fwrite(part.data(), 1, part.size(), stream) != part.size() &&
          err == 0)
        err = errno != 0 ? errno : EIO;
    if (std::fflush(stream) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err != 0) std::clearerr(stream);
  }
  ::_unlock_file(stream);
  return err;
}

std::string name_from_standard_input(std::string_view typed) {
  typed = without_byte_order_mark(typed);
  // Typed on a console: in its input code page. From a file or a pipe:
  // UTF-8 when it is (Notepad's files are), else the console's code page,
  // as a batch file written on the same machine would be.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const bool console =
      input != nullptr && input != INVALID_HANDLE_VALUE && is_console(input);
  UINT code_page = ::GetConsoleCP();
  if (code_page == 0) code_page = ::GetOEMCP();
  if ((!console && is_utf8(typed)) || code_page == CP_UTF8 || typed.empty())
    return std::string(typed);
  const int length = static_cast<int>(typed.size());
  std::wstring wide(typed.size(), L'\0');
  const int n = ::MultiByteToWideChar(code_page, 0, typed.data(), length,
                                      wide.data(), length);
  if (n <= 0) return std::string(typed);
  return utf8_from_utf16(wide.data(), static_cast<std::size_t>(n));
}

}  // namespace varnex
