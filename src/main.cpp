// The converter's executable: without arguments the five-answer dialogue on
// standard input, with arguments the command line.
#include <memory>
#include <new>

#include "Varnex_data.hpp"
#include "batch_run.hpp"
#include "run_state.hpp"

int main(int argc, char** argv) {
  if (argc > 1) return varnex::run_command_line(argc, argv);
  // The run state holds large buffers, so it lives on the heap;
  // run_conversion ends the process and never returns.
  std::unique_ptr<varnex::RunState> state;
  try {
    state = std::make_unique<varnex::RunState>();
  } catch (const std::bad_alloc&) {
    varnex::report_out_of_memory();
    return varnex::kExitCouldNotStart;
  }
  varnex::run_conversion(*state);
}
