// Output files written through large buffers, one system call per buffer.
//
// Writing reports no error itself: each file keeps its first failure's errno
// so that the run control can name the file and the reason in one line on
// standard error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.hpp"

namespace varnex {

// What OutputFile::open returns for a name that leads to an input file.
inline constexpr int kSameFileAsInput = -1;

// The exports of a batch, in batch order: their names and which files they
// are (identities taken before any is converted; one that could not be
// taken stays unknown and matches nothing).
struct BatchInputs {
  std::vector<std::string> names;
  std::vector<FileIdentity> identities;
};

// The files no output may be: the run's own input and, in a batch, every
// export of the batch, which this or another run is reading.
struct InputIdentities {
  FileIdentity own;
  const BatchInputs* batch = nullptr;

  bool include(const FileIdentity& file) const noexcept {
    if (own.same_file(file)) return true;
    if (batch != nullptr) {
      for (const FileIdentity& input : batch->identities)
        if (input.same_file(file)) return true;
    }
    return false;
  }
};

// Opens `name` for writing as OutputFile::open does, into a bare
// descriptor: created if missing, compared with the `inputs` (a name that
// leads to one gives kSameFileAsInput and is closed again untouched),
// emptied when it is an ordinary file. Allocates nothing, for threads that
// must not. Returns 0 with `fd` and `identity` set, or the errno.
int open_output_descriptor(const std::string& name,
                           const InputIdentities& inputs, int& fd,
                           FileIdentity& identity);

// An output file written through a large buffer, one system call per buffer.
// Everything it writes is text (see WriteMode). After the first failure
// further output is dropped; error() tells why. One thread at a time may
// use an OutputFile; different ones may be written at the same moment.
class OutputFile {
 public:
  explicit OutputFile(std::size_t capacity);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `name` for writing, creating it if missing, and empties it when
  // it is an ordinary file (a device is written as it is). A name that
  // leads to one of the `inputs`, by whatever path or link, is closed again
  // before anything is emptied and gives kSameFileAsInput: the file is
  // compared while open, so no other file can take the name in between.
  // A file this object holds open is closed first. Returns 0 or the errno.
  int open(const std::string& name, const InputIdentities& inputs = {});
  // The steps of open one at a time, for files that are all checked before
  // any is emptied: open_unemptied opens (creating the file if missing, and
  // telling whether it did), identity() tells which file it is, empty()
  // empties it when it is an ordinary file.
  int open_unemptied(const std::string& name, bool& created);
  const FileIdentity& identity() const noexcept { return identity_; }
  int empty();
  // Takes the open file's advisory lock without waiting, when it is an
  // ordinary file; close() gives it back before closing, once everything
  // buffered is written.
  FileLock lock();
  // Writes to an already open descriptor (standard output), not owned.
  void attach(int fd, std::string name);
  bool is_open() const noexcept { return fd_ >= 0; }
  const std::string& name() const noexcept { return name_; }

  // Makes room for at least `n` bytes and returns where to write them;
  // `n` must not exceed the capacity. Finish with commit().
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - pos_) < n) drain();
    return pos_;
  }
  void commit(char* end) noexcept { pos_ = end; }

  // Buffers `text`; a piece of a quarter of the buffer or more goes to the
  // system directly, after what is buffered.
  void write(std::string_view text);
  // True when write() of `n` bytes may hand bytes to the system.
  bool hands_over(std::size_t n) const noexcept {
    return n >= static_cast<std::size_t>(limit_ - pos_) || n >= capacity_ / 4;
  }

  // Hands everything buffered to the system. Returns false after a failure.
  bool flush();
  // Flushes and closes. Returns 0 or the first errno of this file's life.
  int close();
  // The first failure's errno, or 0.
  int error() const noexcept { return error_; }

 private:
  void drain();

  // Closes what this object holds and makes it a file named `name` that is
  // not open yet.
  void start_over(const std::string& name);
  // Holds the descriptor `fd` from now on when err is 0; keeps err as the
  // file's failure otherwise. Returns err.
  int take(int err, int fd);
  // Opens `name` without emptying it and takes its identity.
  int open_file(const std::string& name, bool* created);

  int fd_ = -1;
  bool owned_ = false;
  bool locked_ = false;
  int error_ = 0;
  FileIdentity identity_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  TextScratch text_scratch_;
  std::size_t capacity_;
  char* pos_;
  char* limit_;
};

}  // namespace varnex
