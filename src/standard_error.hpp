// Standard error as the threads of a run share it: whole message lines,
// and a status line that one thread redraws in place below them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace varnex {

// A message line is written only after the status line has been taken off
// the screen, so that it starts in the first column of a row of its own
// and no remnant of the status stays beside it; the next redraw brings the
// status back below it. Everything goes through write_text_parts, which
// allocates nothing: a line about memory running out must still get
// through.
class StandardError {
 public:
  explicit StandardError(std::FILE* stream = stderr) : stream_(stream) {}
  StandardError(const StandardError&) = delete;
  StandardError& operator=(const StandardError&) = delete;

  // Writes the pieces as one line (the last ends it with "\n") and hands
  // it over at once; another thread's line never comes between them.
  void write_line(std::initializer_list<std::string_view> pieces);
  // Shows `text` as the status line in place of the one shown: a carriage
  // return, the text, and blanks over the rest of a longer earlier text.
  // `text` must fit in one row of the terminal, without a line end.
  void show_status(std::string_view text);
  // Takes the status line off the screen: blanks over it, and the cursor
  // back in the first column.
  void clear_status();

 private:
  void put(std::string_view text);
  void put_blanks(std::size_t count);
  void clear_status_locked();

  std::mutex mutex_;
  std::FILE* stream_;
  std::size_t shown_ = 0;  // the status line's length on the screen
};

}  // namespace varnex
