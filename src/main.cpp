// The converter's executable: command-line arguments are ignored; the
// dialogue on standard input is the program's only input besides the file.
#include <memory>
#include <new>

#include "Varnex_data.hpp"
#include "run_state.hpp"

int main() {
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
