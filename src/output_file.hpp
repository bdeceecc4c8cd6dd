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

#include "file_system.hpp"
#include "output_storage.hpp"

namespace varnex {

// An output file written through a large buffer, one system call per buffer.
// Everything it writes is text (see WriteMode). After the first failure
// further output is dropped; error() tells why. One thread at a time may
// use an OutputFile; different ones may be written at the same moment.
//
// The buffer is taken when the file is opened (so that a thread that only
// writes an open file never allocates), or, for a descriptor attached or a
// file never opened, when it is first written: a file never used costs no
// memory, and a run can fit the buffer's size to its input (set_capacity).
class OutputFile {
 public:
  explicit OutputFile(std::size_t capacity);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `name` in `storage` for writing, creating it if missing, and
  // empties it when it is an ordinary file (a device is written as it is).
  // A name that leads to one of the `inputs`, by whatever path or link, is
  // closed again before anything is emptied and gives kSameFileAsInput: the
  // file is compared while open, so no other file can take the name in
  // between. A file this object holds open is closed first. Returns 0 or
  // the errno.
  int open(OutputStorage& storage, const std::string& name,
           const InputIdentities& inputs = {});
  // The steps of open one at a time, for files that are all checked before
  // any is emptied: open_unemptied opens (creating the file if missing, and
  // telling whether it did), identity() tells which file it is, empty()
  // empties it when it is an ordinary file or a file held in memory.
  int open_unemptied(OutputStorage& storage, const std::string& name,
                     bool& created);
  const FileIdentity& identity() const noexcept { return identity_; }
  // An ordinary file (not a device or a pipe), or a file held in memory.
  bool is_ordinary_file() const noexcept {
    return memory_ != nullptr || identity_.regular;
  }
  int empty();
  // Takes the open file's advisory lock without waiting, when it is an
  // ordinary file; close() gives it back before closing, once everything
  // buffered is written.
  FileLock lock();
  // Writes to an already open descriptor (standard output), not owned.
  void attach(int fd, std::string name);
  bool is_open() const noexcept { return fd_ >= 0 || memory_ != nullptr; }
  const std::string& name() const noexcept { return name_; }

  std::size_t capacity() const noexcept { return capacity_; }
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

  // Gives the buffer `capacity` bytes from now on: what it holds is handed
  // over, and the buffer taken anew at that size (at once for an open file,
  // when the file is opened or written otherwise).
  void set_capacity(std::size_t capacity);

  // Hands everything buffered to the system. Returns false after a failure.
  bool flush();
  // Flushes and closes. Returns 0 or the first errno of this file's life.
  int close();
  // The first failure's errno, or 0.
  int error() const noexcept { return error_; }

 private:
  void drain();
  // Takes the buffer, at the capacity, unless it is there.
  void take_buffer();

  // Closes what this object holds and makes it a file named `name` that is
  // not open yet.
  void start_over(const std::string& name);
  // Holds the output `opened` from now on when err is 0; keeps err as the
  // file's failure otherwise. Returns err.
  int take(int err, const OpenedOutput& opened);

  int fd_ = -1;
  std::string* memory_ = nullptr;  // a file held in memory: its bytes
  bool owned_ = false;
  bool locked_ = false;
  int error_ = 0;
  FileIdentity identity_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  TextScratch text_scratch_;
  std::size_t capacity_;
  char* pos_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace varnex
