// What the operating system offers beyond what its C library may know yet,
// found out in this one place, as compiler.h does for the compiler.
#ifndef COBWEAVE_SYSTEM_OFFERS_H_
#define COBWEAVE_SYSTEM_OFFERS_H_

#include <cstdint>

// How much of a range of a file the system caches, and how much of that is
// still to be written to the disk.
struct FileCacheCounts {
  std::uint64_t cached = 0;
  std::uint64_t to_write = 0;  // dirty or being written back
};

// Counts the cache of the `length` bytes of the open file `fd` from
// `offset` on.  False where the system cannot tell (Linux before 6.5, and
// every other system).
bool count_file_cache(int fd, std::uint64_t offset, std::uint64_t length, FileCacheCounts* counts);

#endif  // COBWEAVE_SYSTEM_OFFERS_H_
