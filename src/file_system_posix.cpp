#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "file_system.hpp"
#include "process.hpp"

namespace varnex {

namespace {

// A call that a signal broke into is tried again, unless the signal was an
// interruption of the run: then the run ends by it, however long the call
// would have waited (an open of a named pipe waits for the other end).
bool retry_after(int error) {
  return error == EINTR && interruption_signal() == 0;
}

}  // namespace

int open_for_reading(const std::string& name, int& fd) {
  int f;
  do {
    f = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (f < 0 && retry_after(errno));
  if (f < 0) return errno;
  struct stat info {};
  if (::fstat(f, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(f);
    return EISDIR;
  }
  fd = f;
  return 0;
}

int open_standard_input(int& fd) {
  const int f = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (f < 0) return errno;
  fd = f;
  return 0;
}

long read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0) return static_cast<long>(got);
    // A read that waits (an input that is a pipe) is given up when an
    // interruption broke into it.
    if (!retry_after(errno)) return -static_cast<long>(errno);
  }
}

long read_some_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -EINVAL;
  for (;;) {
    const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (!retry_after(errno)) return -static_cast<long>(errno);
  }
}

int seek_to(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

// Text and raw bytes are the same here: the scratch memory is never taken.
int write_all(int fd, const char* data, std::size_t size, WriteMode,
              TextScratch&) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (retry_after(errno)) continue;
      return errno;
    }
    // Nothing written and no error: retrying could go on for ever.
    if (put == 0) return EIO;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int close_file(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

bool is_terminal(int fd) { return ::isatty(fd) != 0; }

unsigned terminal_columns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

void identity_from(const struct stat& info, FileIdentity& identity) {
  identity.regular = S_ISREG(info.st_mode);
  identity.volume = static_cast<std::uint64_t>(info.st_dev);
  identity.index = static_cast<std::uint64_t>(info.st_ino);
  identity.size =
      info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

int identify_file(int fd, FileIdentity& identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  identity_from(info, identity);
  return 0;
}

int identify_path(const std::string& name, FileIdentity& identity) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return errno;
  identity_from(info, identity);
  return 0;
}

namespace {

// Opens an output without waiting: a named pipe that no program reads
// fails at once with ENXIO instead of waiting for a reader that may never
// come. What was opened is written with waiting as usual (a pipe whose
// reader is slow, a terminal).
int open_retrying(const std::string& name, int flags) {
  int f;
  do {
    f = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (f < 0 && retry_after(errno));
  if (f >= 0) {
    const int status = ::fcntl(f, F_GETFL);
    if (status < 0 || ::fcntl(f, F_SETFL, status & ~O_NONBLOCK) != 0) {
      const int err = errno;
      ::close(f);
      errno = err;
      return -1;
    }
  }
  return f;
}

}  // namespace

int open_for_writing_unemptied(const std::string& name, int& fd,
                               bool* created) {
  int f = -1;
  bool made = false;
  if (created == nullptr) {
    f = open_retrying(name, O_WRONLY | O_CREAT);
  } else {
    // O_EXCL tells a file made here from one that was there: it fails with
    // EEXIST on any existing name, a symbolic link included.
    f = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL);
    made = f >= 0;
    if (f < 0 && errno == EEXIST) {
      f = open_retrying(name, O_WRONLY);
      // A dangling symbolic link: its target is created, as a plain open
      // would, but the name was the user's.
      if (f < 0 && errno == ENOENT) f = open_retrying(name, O_WRONLY | O_CREAT);
    }
  }
  if (f < 0) return errno;
  fd = f;
  if (created != nullptr) *created = made;
  return 0;
}

int empty_file(int fd) {
  int rc;
  do {
    rc = ::ftruncate(fd, 0);
  } while (rc != 0 && retry_after(errno));
  return rc == 0 ? 0 : errno;
}

int remove_file(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

int remove_empty_folder(const std::string& name) {
  return ::rmdir(name.c_str()) == 0 ? 0 : errno;
}

// flock, not fcntl: an fcntl lock belongs to the process, so it would not
// keep out a second opening in this process, and closing any descriptor of
// the file would drop it.
FileLock lock_file(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && retry_after(errno));
  if (rc == 0) return FileLock::kTaken;
  return errno == EWOULDBLOCK ? FileLock::kHeldElsewhere : FileLock::kRefused;
}

void unlock_file(int fd) { ::flock(fd, LOCK_UN); }

bool file_names_ignore_case() { return false; }

int list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno;
  // Closed however this ends, memory running out included.
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  const std::string base = folder.ends_with('/') ? folder : folder + '/';
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    const bool is_folder = ::stat((base + entry->d_name).c_str(), &info) == 0 &&
                           S_ISDIR(info.st_mode);
    entries.push_back({std::string(name), is_folder});
  }
}

int make_folder(const std::string& name) {
  return ::mkdir(name.c_str(), 0777) == 0 ? 0 : errno;
}

PathKind path_kind(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return PathKind::kMissing;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  return S_ISREG(info.st_mode) ? PathKind::kFile : PathKind::kOther;
}

std::string fold_name_case(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

int write_text_parts(std::FILE* stream,
                     std::initializer_list<std::string_view> parts) {
  int err = 0;
  ::flockfile(stream);
  errno = 0;
  for (const std::string_view part : parts)
    if (std::fwrite(part.data(), 1, part.size(), stream) != part.size() &&
        err == 0)
      err = errno != 0 ? errno : EIO;
  if (std::fflush(stream) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err != 0) std::clearerr(stream);
  ::funlockfile(stream);
  return err;
}

std::string name_from_standard_input(std::string_view typed) {
  return std::string(typed);
}

}  // namespace varnex
