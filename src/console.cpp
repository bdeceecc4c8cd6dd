/*
 * Console-side input and output. Console attaches standard output and records whether it is a
 * terminal. ConsoleInput serves bytes from its buffer through peek, and read_word and read_long
 * split that input at whitespace, as scanf does. The report functions build error lines and send
 * them through a StandardError when one is given, else straight to stderr.
 */
#include "console.hpp"

#include <cstdio>
#include <cstring>

#include "file_system.hpp"
#include "number_format.hpp"
#include "number_parse.hpp"

namespace varnex {

Console::Console() {
  out.attach(1, "standard output");
  interactive = is_terminal(1);
}

void Console::print_number_line(std::string_view head, long value) {
  char digits[kMaxLongChars];
  const char* end = format_long(digits, value);
  echo_line(head,
            std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

ConsoleInput::ConsoleInput(int fd) : fd_(fd) {}

// Returns the next byte as 0 to 255, or -1 at the end. A failed read counts as the end, and
// at_eof_ keeps every later call at -1.
int ConsoleInput::peek() {
  if (pos_ == end_) {
    if (at_eof_) return -1;
    // One read at a time: on a console this returns the line just typed,
    // so nothing is asked of the user before its prompt is shown.
    const long got = read_some(fd_, buffer_, sizeof buffer_);
    if (got <= 0) {
      at_eof_ = true;
      return -1;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  return static_cast<unsigned char>(buffer_[pos_]);
}

// Returns false only when the input ends before any non-space; word is then left untouched.
bool ConsoleInput::read_word(std::string& word) {
  int c = peek();
  while (c >= 0 && is_c_space(static_cast<char>(c))) {
    skip();
    c = peek();
  }
  if (c < 0) return false;
  word.clear();
  while (c >= 0 && !is_c_space(static_cast<char>(c))) {
    word.push_back(static_cast<char>(c));
    skip();
    c = peek();
  }
  return true;
}

// found gathers the text met, up to kFoundLimit characters, for messages. A sign is consumed even
// when no digit follows: for "-x" the '-' is gone and "x" waits for the next read.
ConsoleInput::NumberRead ConsoleInput::read_long(std::int32_t& value,
                                                 std::string& found) {
  found.clear();
  int c = peek();
  while (c >= 0 && is_c_space(static_cast<char>(c))) {
    skip();
    c = peek();
  }
  if (c < 0) return NumberRead::kEnded;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    found.push_back(static_cast<char>(c));
    skip();
    c = peek();
  }
  if (c < 0 || !is_c_digit(static_cast<char>(c))) {
    // The text stays unread, as scanf leaves it, for the next read to meet.
    for (std::size_t i = pos_; i < end_ && found.size() < kFoundLimit; ++i) {
      if (buffer_[i] == '\0' || is_c_space(buffer_[i])) break;
      found.push_back(buffer_[i]);
    }
    return NumberRead::kNotANumber;
  }
  LongDigits digits;
  while (c >= 0 && is_c_digit(static_cast<char>(c))) {
    digits.add(static_cast<char>(c));
    if (found.size() < kFoundLimit) found.push_back(static_cast<char>(c));
    skip();
    c = peek();
  }
  value = digits.value(negative);
  return NumberRead::kNumber;
}

namespace {

// One line on standard error, through `errors` when there is one.
void error_line(StandardError* errors,
                std::initializer_list<std::string_view> pieces) {
  // Given a StandardError, the whole line goes through its write_line; otherwise the pieces are
  // written to stderr.
  if (errors != nullptr) {
    errors->write_line(pieces);
    return;
  }
  write_text_parts(stderr, pieces);
}

}  // namespace

void report_about(std::string_view name, std::string_view what,
                  StandardError* errors) {
  error_line(errors, {"Varnex_data: ", name, ": ", what, "\n"});
}

void report_file_error(std::string_view name, int error_number,
                       StandardError* errors) {
  report_about(name, std::strerror(error_number), errors);
}

RecordWords record_words(std::int32_t event, std::int32_t block) noexcept {
  RecordWords words;
  // snprintf cuts the sentence to fit text, and the result always ends in a NUL.
  std::snprintf(words.text, sizeof words.text,
                "the record of event %ld, block %ld", static_cast<long>(event),
                static_cast<long>(block));
  return words;
}

void report_same_file_as_input(std::string_view output, std::string_view input,
                               StandardError* errors) {
  error_line(errors, {"Varnex_data: ", output, ": is the input file ", input,
                      ", left as it is\n"});
}

void report_file_locked(std::string_view name, StandardError* errors) {
  error_line(errors, {"Varnex_data: ", name,
                      ": locked by another run writing the same files\n"});
}

}  // namespace varnex
