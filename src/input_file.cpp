#include "input_file.hpp"

#include <bit>
#include <cstring>

#include "file_system.hpp"
#include "process.hpp"

namespace varnex {

namespace {

// Input block size, and the smallest one a small file is read in. A block
// must hold at least one whole line piece beyond the unread tail that is
// moved to its front.
constexpr std::size_t kInputBlock = std::size_t{1} << 20;
constexpr std::size_t kLeastInputBlock = std::size_t{1} << 12;

}  // namespace

std::size_t buffer_for_input(const FileIdentity& input, std::size_t least,
                             std::size_t most) noexcept {
  if (!input.regular || input.size >= most) return most;
  const auto size = static_cast<std::size_t>(input.size);
  return size <= least ? least : std::bit_ceil(size);
}

InputFile::InputFile() = default;

InputFile::~InputFile() {
  if (fd_ >= 0) close_file(fd_);
}

int InputFile::open(const std::string& name) {
  if (fd_ >= 0) {
    close_file(fd_);
    fd_ = -1;
  }
  int fd = -1;
  const int err = open_for_reading(name, fd);
  if (err != 0) return err;
  take_descriptor(fd);
  return 0;
}

int InputFile::open_standard_input() {
  if (fd_ >= 0) {
    close_file(fd_);
    fd_ = -1;
  }
  int fd = -1;
  const int err = varnex::open_standard_input(fd);
  if (err != 0) return err;
  take_descriptor(fd);
  return 0;
}

void InputFile::take_descriptor(int fd) {
  fd_ = fd;
  // A file whose identity cannot be taken is compared with nothing.
  identity_ = FileIdentity{};
  if (identify_file(fd, identity_) != 0) identity_ = FileIdentity{};
  at_eof_ = false;
  error_ = 0;
  bytes_read_.store(0, std::memory_order_relaxed);
  const std::size_t block =
      buffer_for_input(identity_, kLeastInputBlock, kInputBlock);
  if (block != block_) {
    buffer_.reset(new char[block + kLineLimit]);
    block_ = block;
  }
  pos_ = end_ = buffer_.get();
  nul_ = end_;
}

void InputFile::refill() {
  // A file never opened has nothing to read.
  if (!buffer_) {
    at_eof_ = true;
    return;
  }
  // An interrupted run reads no further: the rest of the input counts as
  // its end. Looked at once per block, so the scan stops within one block.
  if (interruption_signal() != 0) {
    pos_ = end_;
    at_eof_ = true;
    find_next_nul();
    return;
  }
  // Move the unread tail (less than one line piece) to the front, then fill
  // the block behind it until a whole piece is available or the file ends.
  const std::size_t tail = static_cast<std::size_t>(end_ - pos_);
  std::memmove(buffer_.get(), pos_, tail);
  pos_ = buffer_.get();
  end_ = pos_ + tail;
  while (!at_eof_ && static_cast<std::size_t>(end_ - pos_) < kLineLimit - 1) {
    if (fd_ < 0) {
      at_eof_ = true;
      break;
    }
    const std::size_t room =
        block_ + kLineLimit - static_cast<std::size_t>(end_ - pos_);
    long got = read_some(fd_, end_, room);
    if (got > 0) {
      end_ += got;
      bytes_read_.store(bytes_read_.load(std::memory_order_relaxed) +
                            static_cast<std::uint64_t>(got),
                        std::memory_order_relaxed);
    } else {
      if (got < 0) {
        // A read error ends the input as its end would; the partial piece
        // in hand is dropped, as fgets drops it.
        error_ = static_cast<int>(-got);
        pos_ = end_;
      }
      at_eof_ = true;
    }
  }
  find_next_nul();
}

int InputFile::skip_to(std::uint64_t to) {
  const std::uint64_t here = offset();
  const auto buffered = static_cast<std::uint64_t>(end_ - pos_);
  if (to - here <= buffered) {
    pos_ += to - here;
  } else {
    // Past the buffer: read on from `to`.
    const int err = seek_to(fd_, to);
    if (err != 0) return err;
    bytes_read_.store(to, std::memory_order_relaxed);
    pos_ = end_;
    at_eof_ = false;
  }
  if (nul_ < pos_) find_next_nul();
  return 0;
}

}  // namespace varnex
