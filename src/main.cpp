// The converter's executable: without arguments the five-answer dialogue on
// standard input, with arguments the command line.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Varnex_data.hpp"
#include "batch_run.hpp"
#include "conversion_mode.hpp"
#include "process.hpp"
#include "run_state.hpp"

int main(int argc, char** argv) {
  // The mode comes from the processor and, for tests and comparisons, from
  // the environment; a setting that cannot be honoured ends the run before
  // anything is opened.
  varnex::ConversionMode mode;
  const std::string wrong = varnex::mode_from_environment(mode);
  if (!wrong.empty()) {
    std::fprintf(stderr, "Varnex_data: %s\n", wrong.c_str());
    return varnex::kExitCouldNotStart;
  }
  if (argc > 1) {
    // Names are held as UTF-8 throughout.
    std::vector<std::string> arguments;
    std::vector<const char*> pointers;
    try {
      arguments = varnex::program_arguments(argc, argv);
      for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    } catch (const std::bad_alloc&) {
      varnex::report_out_of_memory();
      return varnex::kExitCouldNotStart;
    }
    return varnex::run_command_line(static_cast<int>(pointers.size()),
                                    pointers.data(), mode);
  }
  // The run state holds large buffers, so it lives on the heap;
  // run_conversion ends the process and never returns.
  std::unique_ptr<varnex::RunState> state;
  try {
    state = std::make_unique<varnex::RunState>();
  } catch (const std::bad_alloc&) {
    varnex::report_out_of_memory();
    return varnex::kExitCouldNotStart;
  }
  varnex::use_mode(*state, mode);
  varnex::run_conversion(*state);
}
