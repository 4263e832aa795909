// The list's storage on POSIX systems: large pages and given-back pages
// through madvise, where the system has them.
#include "common/entries/arena.h"

#include <cstdint>

#include <sys/mman.h>

#include "common/system/compiler.h"

void advise_large_pages(char* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void release_pages(char* from, char* to) {
  std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(from) + kMemoryPage - 1) & ~(kMemoryPage - 1);
  std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) & ~(kMemoryPage - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
