#include "run_state.hpp"

#include "file_system.hpp"
#include "number_format.hpp"

namespace varnex {

void Console::print_number_line(std::string_view head, long value) {
  char digits[kMaxLongChars];
  const char* end = format_long(digits, value);
  out.write(head);
  out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  out.write(" \n");
  show();
}

RunState::RunState() {
  console.out.attach(1, "standard output");
  console.interactive = is_terminal(1);
}

void report_output_failure(RunState& state, std::string_view name,
                           int error) {
  if (error == kSameFileAsInput) {
    report_same_file_as_input(name, state.input_name);
  } else {
    report_file_error(name, error);
  }
  state.output_incomplete = true;
}

}  // namespace varnex
