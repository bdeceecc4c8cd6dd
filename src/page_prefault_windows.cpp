#include "page_prefault.hpp"

namespace varnex {

// Windows commits the store's pages on first use; there is no call that
// makes committed-on-demand pages present without writing them.
void prefault_doubles(double*, std::size_t) noexcept {}

}  // namespace varnex
