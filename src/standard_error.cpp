/*
 * Serializes every write to one stream under mutex_. write_line first erases any status line, and
 * show_status redraws the status in place. shown_ holds the status line's current length, which
 * tells the next redraw or erase how many blanks it owes.
 */
#include "standard_error.hpp"

#include <algorithm>
#include <cassert>

#include "file_system.hpp"

namespace varnex {

void StandardError::write_line(std::initializer_list<std::string_view> pieces) {
  const std::lock_guard lock(mutex_);
  clear_status_locked();
  write_text_parts(stream_, pieces);
}

void StandardError::show_status(std::string_view text) {
  assert(text.find('\n') == std::string_view::npos);
  const std::lock_guard lock(mutex_);
  write_text_parts(stream_, {"\r", text});
  // Covers the tail of a longer earlier status: "26%" after a 13-byte status writes 10 blanks
  // after it.
  if (text.size() < shown_) put_blanks(shown_ - text.size());
  shown_ = text.size();
}

void StandardError::clear_status() {
  const std::lock_guard lock(mutex_);
  clear_status_locked();
}

void StandardError::put(std::string_view text) {
  write_text_parts(stream_, {text});
}

void StandardError::put_blanks(std::size_t count) {
  constexpr std::string_view kBlanks = "                                ";
  while (count > 0) {
    // Blanks go out in slices of at most kBlanks.size() from one fixed string, so nothing is
    // allocated.
    const std::size_t n = std::min(count, kBlanks.size());
    put(kBlanks.substr(0, n));
    count -= n;
  }
}

// The caller holds mutex_. With no status shown, nothing is written, so a message line before any
// status adds no bytes.
void StandardError::clear_status_locked() {
  if (shown_ == 0) return;
  put("\r");
  put_blanks(shown_);
  put("\r");
  shown_ = 0;
}

}  // namespace varnex
