#include "output_file.hpp"

#include <cstring>
#include <utility>

#include "file_system.hpp"

namespace varnex {

OutputFile::OutputFile(std::size_t capacity)
    : buffer_(new char[capacity]), capacity_(capacity) {
  pos_ = buffer_.get();
  limit_ = pos_ + capacity_;
}

OutputFile::~OutputFile() {
  if (owned_ && fd_ >= 0) close_file(fd_);
}

void OutputFile::start_over(const std::string& name) {
  if (owned_ && fd_ >= 0) close();
  name_ = name;
  error_ = 0;
  pos_ = buffer_.get();
  fd_ = -1;
  owned_ = false;
  locked_ = false;
  identity_ = FileIdentity{};
}

int OutputFile::take(int err, int fd) {
  if (err != 0) {
    error_ = err;
    return err;
  }
  fd_ = fd;
  owned_ = true;
  return 0;
}

int OutputFile::open_file(const std::string& name, bool* created) {
  start_over(name);
  int fd = -1;
  int err = open_for_writing_unemptied(name, fd, created);
  if (err == 0) {
    err = identify_file(fd, identity_);
    if (err != 0) close_file(fd);
  }
  return take(err, fd);
}

int open_output_descriptor(const std::string& name,
                           const InputIdentities& inputs, int& fd,
                           FileIdentity& identity) {
  int f = -1;
  int err = open_for_writing_unemptied(name, f);
  if (err != 0) return err;
  err = identify_file(f, identity);
  if (err == 0 && inputs.include(identity)) err = kSameFileAsInput;
  // A file that is empty already is left alone: a new channel file costs
  // no system call more. Devices are written as they are.
  if (err == 0 && identity.regular && identity.size > 0) {
    err = empty_file(f);
    if (err == 0) identity.size = 0;
  }
  if (err != 0) {
    close_file(f);
    return err;
  }
  fd = f;
  return 0;
}

int OutputFile::open(const std::string& name, const InputIdentities& inputs) {
  start_over(name);
  int fd = -1;
  const int err = open_output_descriptor(name, inputs, fd, identity_);
  return take(err, fd);
}

int OutputFile::open_unemptied(const std::string& name, bool& created) {
  created = false;
  return open_file(name, &created);
}

int OutputFile::empty() {
  if (fd_ < 0 || !identity_.regular || identity_.size == 0) return 0;
  const int err = empty_file(fd_);
  if (err == 0) identity_.size = 0;
  return err;
}

FileLock OutputFile::lock() {
  // A device such as /dev/null is shared by every program that writes to
  // it; locking it would keep out runs that have nothing to do with this one.
  if (fd_ < 0 || !identity_.regular) return FileLock::kUnsupported;
  const FileLock result = lock_file(fd_);
  locked_ = result == FileLock::kTaken;
  return result;
}

void OutputFile::attach(int fd, std::string name) {
  fd_ = fd;
  owned_ = false;
  name_ = std::move(name);
  error_ = 0;
  pos_ = buffer_.get();
}

void OutputFile::write(std::string_view text) {
  // A piece of a quarter of the buffer or more (a chunk of lines formatted
  // elsewhere) goes out in one system call of its own: copying it through
  // the buffer would cost more than the call.
  if (text.size() >= capacity_ / 4) {
    drain();
    if (error_ == 0 && fd_ >= 0) {
      const int err = write_all(fd_, text.data(), text.size(), WriteMode::kText,
                                text_scratch_);
      if (err != 0) error_ = err;
    }
    return;
  }
  while (!text.empty()) {
    if (pos_ == limit_) drain();
    std::size_t n = static_cast<std::size_t>(limit_ - pos_);
    if (n > text.size()) n = text.size();
    std::memcpy(pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
  }
}

void OutputFile::drain() {
  const std::size_t n = static_cast<std::size_t>(pos_ - buffer_.get());
  pos_ = buffer_.get();
  if (n == 0 || error_ != 0 || fd_ < 0) return;
  const int err =
      write_all(fd_, buffer_.get(), n, WriteMode::kText, text_scratch_);
  if (err != 0) error_ = err;
}

bool OutputFile::flush() {
  drain();
  return error_ == 0;
}

int OutputFile::close() {
  drain();
  if (owned_ && fd_ >= 0) {
    if (locked_) unlock_file(fd_);
    const int err = close_file(fd_);
    if (err != 0 && error_ == 0) error_ = err;
  }
  fd_ = -1;
  owned_ = false;
  locked_ = false;
  return error_;
}

}  // namespace varnex
