#include "run_report.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.hpp"
#include "file_system.hpp"
#include "process.hpp"
#include "run_state.hpp"

namespace varnex {

InputIdentities input_identities(const RunState& state) {
  return {state.input_file.identity(), state.batch_inputs};
}

namespace {

// The input that the output `name` turned out to be: the run's own, or in a
// batch another export, found again by its identity.
std::string_view input_behind(const RunState& state, std::string_view name) {
  FileIdentity output;
  const BatchInputs* batch = state.batch_inputs;
  if (batch != nullptr && identify_path(std::string(name), output) == 0 &&
      !output.same_file(state.input_file.identity())) {
    for (std::size_t k = 0; k < batch->identities.size(); ++k)
      if (batch->identities[k].same_file(output)) return batch->names[k];
  }
  return state.input_name;
}

}  // namespace

void report_incomplete(RunState& state, std::string_view name, int error) {
  // A call the run's interruption broke into: the interruption's own line
  // says what was not written.
  if (error == EINTR && interruption_signal() != 0) {
    state.output_incomplete = true;
    return;
  }
  if (error == kSameFileAsInput) {
    report_same_file_as_input(name, input_behind(state, name),
                              state.console.errors);
  } else {
    report_file_error(name, error, state.console.errors);
  }
  state.output_incomplete = true;
}

void report_removed(RunState& state, std::string_view name, int error) {
  ++state.files_not_written;
  state.output_incomplete = true;
  if (error == EINTR && interruption_signal() != 0) return;
  char what[256];
  std::snprintf(what, sizeof what,
                "%s; it could not be written whole and was removed",
                std::strerror(error));
  report_about(name, what, state.console.errors);
}

void summary_lines_written(RunState& state, std::int32_t n) {
  constexpr std::int32_t kLargeRecord = 65'536;
  constexpr auto kInterval = std::chrono::milliseconds(100);
  const auto now = std::chrono::steady_clock::now();
  if (n < kLargeRecord && now - state.summaries_handed_over < kInterval) return;
  state.summaries_handed_over = now;
  state.summary.rms_file.flush();
  state.summary.peak_file.flush();
  state.summary.log_file.flush();
}

}  // namespace varnex
