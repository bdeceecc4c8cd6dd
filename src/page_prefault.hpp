// Faulting in memory ahead of its first use, so that the cost of the
// system handing out fresh pages is paid on another thread.
#pragma once

#include <cstddef>

namespace varnex {

// Makes the pages of `count` doubles at `first`, memory taken with
// reserve_zeroed_doubles, present and writable without changing what they
// hold. Only a hint: where the system cannot do it, nothing happens and the
// pages are faulted in on first use as before.
void prefault_doubles(double* first, std::size_t count) noexcept;

}  // namespace varnex
