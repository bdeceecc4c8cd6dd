#include "output_file.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "file_system.hpp"

namespace varnex {

OutputFile::OutputFile(std::size_t capacity) : capacity_(capacity) {}

OutputFile::~OutputFile() {
  if (owned_ && fd_ >= 0) close_file(fd_);
}

void OutputFile::take_buffer() {
  if (buffer_) return;
  // Short of memory (an address-space limit the samples nearly fill), a
  // smaller buffer still writes every byte, only in more system calls.
  constexpr std::size_t kLeastBuffer = std::size_t{1} << 12;
  for (std::size_t size = capacity_;; size /= 2) {
    buffer_.reset(new (std::nothrow) char[size]);
    if (buffer_) {
      capacity_ = size;
      break;
    }
    if (size / 2 < kLeastBuffer) throw std::bad_alloc();
  }
  pos_ = buffer_.get();
  limit_ = pos_ + capacity_;
}

void OutputFile::set_capacity(std::size_t capacity) {
  if (capacity == capacity_) return;
  if (buffer_) drain();
  buffer_.reset();
  pos_ = limit_ = nullptr;
  capacity_ = capacity;
  if (is_open()) take_buffer();
}

void OutputFile::start_over(const std::string& name) {
  if (owned_ && is_open()) close();
  take_buffer();
  name_ = name;
  error_ = 0;
  pos_ = buffer_.get();
  fd_ = -1;
  memory_ = nullptr;
  owned_ = false;
  locked_ = false;
  identity_ = FileIdentity{};
}

int OutputFile::take(int err, const OpenedOutput& opened) {
  if (err != 0) {
    error_ = err;
    return err;
  }
  fd_ = opened.fd;
  memory_ = opened.memory;
  identity_ = opened.identity;
  owned_ = true;
  return 0;
}

int OutputFile::open(OutputStorage& storage, const std::string& name,
                     const InputIdentities& inputs) {
  start_over(name);
  OpenedOutput opened;
  const int err = storage.open(name, inputs, opened);
  return take(err, opened);
}

int OutputFile::open_unemptied(OutputStorage& storage, const std::string& name,
                               bool& created) {
  start_over(name);
  OpenedOutput opened;
  const int err = storage.open_unemptied(name, created, opened);
  return take(err, opened);
}

int OutputFile::empty() {
  if (memory_ != nullptr) {
    memory_->clear();
    return 0;
  }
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
  memory_ = nullptr;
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
    if (error_ == 0 && is_open()) {
      const int err =
          write_output(fd_, memory_, text.data(), text.size(), text_scratch_);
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
  take_buffer();  // a file attached, or never opened, is written
  const std::size_t n = static_cast<std::size_t>(pos_ - buffer_.get());
  pos_ = buffer_.get();
  if (n == 0 || error_ != 0 || !is_open()) return;
  const int err = write_output(fd_, memory_, buffer_.get(), n, text_scratch_);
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
  memory_ = nullptr;
  owned_ = false;
  locked_ = false;
  return error_;
}

}  // namespace varnex
