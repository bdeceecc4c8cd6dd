// The console: the transcript on standard output, the answers read from
// standard input, and the one-line messages on standard error.
//
// The transcript's flush policy lives here: on a terminal every message is
// handed over at once so that each prompt is visible before its answer is
// read; into a file or a pipe it is buffered and handed over at each prompt
// and before each line on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "output_file.hpp"
#include "standard_error.hpp"

namespace varnex {

inline constexpr std::size_t kConsoleBufferSize = std::size_t{1} << 16;

// Standard output, written only through these functions.
struct Console {
  // Writes to standard output, shown at once when it is a terminal.
  Console();

  OutputFile out{kConsoleBufferSize};
  bool interactive = false;
  // Called before buffered text is handed to the system, with
  // handover_context: the channel pipeline reports its background records'
  // failures there, so that each error line lands where the one-thread run puts
  // it among the transcript's bytes.
  void (*before_handover)(void*) = nullptr;
  void* handover_context = nullptr;
  // Where the run's lines on standard error go: in a batch, the batch's,
  // which takes its status line off the screen first; null: straight there.
  StandardError* errors = nullptr;

  // Buffers `text`; it is handed over with the next message that is shown.
  void write(std::string_view text) {
    if (out.hands_over(text.size())) handing_over();
    out.write(text);
  }
  // Writes `text` and shows it.
  void print(std::string_view text) {
    write(text);
    show();
  }
  // Hands over what is buffered when the console is a terminal.
  void show() {
    if (interactive) flush();
  }
  // A prompt is handed over at once, even into a pipe, so that a watching
  // script sees each question before its answer is read.
  void prompt(std::string_view text) {
    write(text);
    flush();
  }
  // Hands over everything buffered, wherever it goes: before a line on
  // standard error, so that the two streams read in order. Returns false
  // once the transcript could not be written.
  bool flush() {
    handing_over();
    return out.flush();
  }

  // Echoes one line of text between its head and its tail and shows it:
  // "<head><text> \n", as printf("...%s \n") prints it.
  void echo_line(std::string_view head, std::string_view text,
                 std::string_view tail = " \n") {
    write(head);
    write(text);
    write(tail);
    show();
  }
  // "<head><value> \n", as "...%ld \n" prints it, shown.
  void print_number_line(std::string_view head, long value);
  // Drops everything written from here on: the command line converts
  // without a transcript. A stream with no file behind it discards.
  void silence() {
    out.close();
    interactive = false;
  }

 private:
  void handing_over() {
    if (before_handover != nullptr) before_handover(handover_context);
  }
};

// Standard input read as scanf reads it: white-space separated items, read
// lazily so that a console user is asked before anything is read.
class ConsoleInput {
 public:
  explicit ConsoleInput(int fd = 0);

  // "%s": skips white space, takes the run of other bytes. At the end of the
  // input returns false and leaves `word` unchanged.
  bool read_word(std::string& word);
  // How a number read ended.
  enum class NumberRead { kNumber, kNotANumber, kEnded };
  // "%d" / "%ld": skips white space, takes an optional sign and decimal
  // digits, saturated to the signed 32-bit range. Without digits leaves
  // `value` and tells whether text that is not a number stood there or the
  // input had ended; a sign with no digit after it is consumed, the byte
  // after it is not. `found` receives the text taken (sign and digits) or,
  // for kNotANumber, the text found: the sign and what follows it up to the
  // next blank, as far as it is already read (waiting for more could stall
  // a console), at most kFoundLimit bytes, ended by a NUL byte.
  NumberRead read_long(std::int32_t& value, std::string& found);
  static constexpr std::size_t kFoundLimit = 40;

 private:
  int peek();  // next byte or -1 at the end
  void skip() { ++pos_; }

  int fd_;
  bool at_eof_ = false;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The one-line messages on standard error. Each goes through `errors`
// when it is given (a batch's, shared with its status line), else straight
// to standard error.
//
// Writes one line "Varnex_data: <name>: <what>" to standard error.
void report_about(std::string_view name, std::string_view what,
                  StandardError* errors = nullptr);
// Writes one line "Varnex_data: <name>: <reason>" to standard error.
void report_file_error(std::string_view name, int error_number,
                       StandardError* errors = nullptr);
// Writes one line on standard error saying that the output file `output`
// is the input file `input` and was left as it is.
void report_same_file_as_input(std::string_view output, std::string_view input,
                               StandardError* errors = nullptr);
// Writes one line on standard error saying that another run holds the lock
// of the file `name`.
void report_file_locked(std::string_view name, StandardError* errors = nullptr);

// "the record of event <event>, block <block>", as messages name a record;
// held in the object, so that naming a record never allocates.
struct RecordWords {
  char text[64];
  const char* c_str() const noexcept { return text; }
};
RecordWords record_words(std::int32_t event, std::int32_t block) noexcept;

// `text` in double quotes, as messages name an answer or a file.
inline std::string in_quotes(std::string_view text) {
  std::string q = "\"";
  q.append(text).push_back('"');
  return q;
}

}  // namespace varnex
