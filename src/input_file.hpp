// The input file: read front to back in large blocks and split into the
// scanner's lines of at most 99 characters.
//
// Reading reports no error itself: the first failure's errno is kept so that
// the run control can name the file and the reason in one line on standard
// error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_system.hpp"

namespace varnex {

// fgets gives each read 100 characters of room, the terminator included, so
// a line is taken in pieces of at most 99 characters.
inline constexpr std::size_t kLineLimit = 100;

// The bytes of a buffer for what a run on the input `input` reads or writes
// at a time: `most`, or, for an ordinary file smaller than that, the power
// of two at or above its size, but at least `least`. A small input so takes
// a small buffer, and at most a few more system calls; a large one, or one
// whose size is unknown (a pipe), the full buffer, as if its size were not
// looked at.
std::size_t buffer_for_input(const FileIdentity& input, std::size_t least,
                             std::size_t most) noexcept;

// The input file, read front to back in large blocks: blocks of its own size
// for a small file (buffer_for_input), taken when it is opened.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `name` for reading without translation. A directory counts as a
  // file that cannot be opened (EISDIR). Returns 0 or the errno.
  int open(const std::string& name);
  // Opens standard input instead, read the same way. Returns 0 or the errno.
  int open_standard_input();

  // Takes the next line as fgets(buffer, kLineLimit, file) would: the bytes
  // up to and including the next line feed, but at most kLineLimit - 1 of
  // them. Gives only the line's text up to its first NUL byte, which is what
  // C's string functions see of the line that fgets stored; where the line
  // ends is unchanged. Returns false when no byte is left, or when reading
  // failed (then error() is set). The view stays valid until the next call.
  bool read_line_text(std::string_view& text) {
    if (static_cast<std::size_t>(end_ - pos_) < kLineLimit - 1 && !at_eof_)
      refill();
    const char* nul = nul_;
    if (!take_line(text)) return false;
    if (nul < text.data() + text.size()) {
      text = std::string_view(text.data(),
                              static_cast<std::size_t>(nul - text.data()));
    }
    return true;
  }

  // The buffered bytes not taken yet, up to the first NUL byte among them.
  // Whole lines of at most kLineLimit - 1 bytes may be taken straight from
  // here with take_buffered, as read_line_text would take them one by one.
  std::string_view buffered_text() const noexcept {
    return std::string_view(pos_, static_cast<std::size_t>(nul_ - pos_));
  }
  void take_buffered(std::size_t bytes) noexcept { pos_ += bytes; }
  // Every byte not taken yet, NUL bytes included, once the buffer holds the
  // whole rest of an ordinary file (a small file, after its first line is
  // taken); nothing otherwise.
  std::optional<std::string_view> whole_rest() const noexcept {
    if (!identity_.regular || bytes_read() < identity_.size) return {};
    return std::string_view(pos_, static_cast<std::size_t>(end_ - pos_));
  }

  // The offset in the file of the next byte to be taken.
  std::uint64_t offset() const noexcept {
    return bytes_read() - static_cast<std::uint64_t>(end_ - pos_);
  }
  // Goes on at `to`, an offset at or after offset(), as if the bytes before
  // it had been taken. Returns 0 or the errno of moving the file's position.
  int skip_to(std::uint64_t to);
  // The descriptor, for reads of the file by another thread that leave
  // this one's position alone (read_some_at).
  int descriptor() const noexcept { return fd_; }

  // The first read error's errno, or 0.
  int error() const noexcept { return error_; }
  // The open file's identity, so that no output file can be this file.
  const FileIdentity& identity() const noexcept { return identity_; }
  // The bytes read so far; another thread may look at it for a progress
  // report while this one reads.
  std::uint64_t bytes_read() const noexcept {
    return bytes_read_.load(std::memory_order_relaxed);
  }

 private:
  bool take_line(std::string_view& line) {
    const std::size_t avail = static_cast<std::size_t>(end_ - pos_);
    if (avail == 0) return false;
    const std::size_t limit = avail < kLineLimit - 1 ? avail : kLineLimit - 1;
    const void* nl = std::memchr(pos_, '\n', limit);
    const std::size_t len =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - pos_) + 1
           : limit;
    line = std::string_view(pos_, len);
    pos_ += len;
    if (nul_ < pos_) find_next_nul();
    return true;
  }
  // Moves the unread tail to the front and reads until a whole line piece
  // is in the buffer or the file ends.
  void refill();
  // Starts reading the descriptor `fd`, which the input now owns.
  void take_descriptor(int fd);
  // Points nul_ at the first NUL byte at or after pos_, or at end_.
  void find_next_nul() noexcept {
    const void* hit =
        std::memchr(pos_, '\0', static_cast<std::size_t>(end_ - pos_));
    nul_ = hit ? static_cast<const char*>(hit) : end_;
  }

  int fd_ = -1;
  int error_ = 0;
  bool at_eof_ = false;
  FileIdentity identity_;
  std::atomic<std::uint64_t> bytes_read_{0};
  std::unique_ptr<char[]> buffer_;
  std::size_t block_ = 0;  // the buffer's bytes, less one line piece
  char* pos_ = nullptr;
  char* end_ = nullptr;
  // The first NUL byte at or after pos_, or end_ when the buffered bytes
  // hold none. Exports hold no NUL, so one search per block settles every
  // line of the block.
  const char* nul_ = nullptr;
};

}  // namespace varnex
