#include <sys/mman.h>

#include <cstdint>

#include "page_prefault.hpp"

namespace varnex {

void prefault_doubles(double* first, std::size_t count) noexcept {
#if defined(MADV_POPULATE_WRITE)
  // madvise wants a page-aligned start; the page holding `first` is part of
  // the same mapping.
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t aligned = start & ~(kPage - 1);
  // Refused on kernels before 5.14 (EINVAL): the pages then come on first use.
  ::madvise(reinterpret_cast<void*>(aligned),
            count * sizeof(double) + (start - aligned), MADV_POPULATE_WRITE);
#else
  (void)first;
  (void)count;
#endif
}

}  // namespace varnex
