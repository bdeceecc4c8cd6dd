// A POSIX terminal outlives the programs started in it: no window closes
// when the program ends, so there is never a reason to wait.
#include "console_owner.hpp"

namespace varnex {

std::uint32_t console_process_count() { return 0; }

}  // namespace varnex
