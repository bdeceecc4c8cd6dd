#include "standard_error.hpp"

#include <algorithm>
#include <cassert>

namespace varnex {

void write_pieces(std::FILE* stream,
                  std::initializer_list<std::string_view> pieces) {
  assert(pieces.size() <= kMostPieces);
  // Missing and empty pieces point at "": printf is never handed a null
  // pointer, whatever the precision.
  std::string_view p[kMostPieces] = {"", "", "", "", "", ""};
  std::size_t k = 0;
  for (const std::string_view piece : pieces)
    if (k < kMostPieces && !piece.empty()) p[k++] = piece;
  const auto n = [](std::string_view v) { return static_cast<int>(v.size()); };
  // One call: stdio holds the stream's lock for the whole line.
  std::fprintf(stream, "%.*s%.*s%.*s%.*s%.*s%.*s", n(p[0]), p[0].data(),
               n(p[1]), p[1].data(), n(p[2]), p[2].data(), n(p[3]), p[3].data(),
               n(p[4]), p[4].data(), n(p[5]), p[5].data());
  std::fflush(stream);
}

void StandardError::write_line(std::initializer_list<std::string_view> pieces) {
  const std::lock_guard lock(mutex_);
  clear_status_locked();
  write_pieces(stream_, pieces);
}

void StandardError::show_status(std::string_view text) {
  assert(text.find('\n') == std::string_view::npos);
  const std::lock_guard lock(mutex_);
  put("\r");
  put(text);
  if (text.size() < shown_) put_blanks(shown_ - text.size());
  std::fflush(stream_);
  shown_ = text.size();
}

void StandardError::clear_status() {
  const std::lock_guard lock(mutex_);
  clear_status_locked();
  std::fflush(stream_);
}

void StandardError::put(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
}

void StandardError::put_blanks(std::size_t count) {
  constexpr std::string_view kBlanks = "                                ";
  while (count > 0) {
    const std::size_t n = std::min(count, kBlanks.size());
    put(kBlanks.substr(0, n));
    count -= n;
  }
}

void StandardError::clear_status_locked() {
  if (shown_ == 0) return;
  put("\r");
  put_blanks(shown_);
  put("\r");
  shown_ = 0;
}

}  // namespace varnex
