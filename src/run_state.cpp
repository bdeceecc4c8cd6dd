/*
 * Attaches the run state's console to standard output, and reports an output that could not be
 * written, which marks the run incomplete.
 */
#include "run_state.hpp"

#include "file_system.hpp"

namespace varnex {

RunState::RunState() {
  console.out.attach(1, "standard output");
  console.interactive = is_terminal(1);
}

void report_output_failure(RunState& state, std::string_view name,
                           int error) {
  if (error == kSameFileAsInput) {
    // Names the run's own input, never a batch export.
    report_same_file_as_input(name, state.input_name);
  } else {
    report_file_error(name, error);
  }
  state.output_incomplete = true;
}

}  // namespace varnex
