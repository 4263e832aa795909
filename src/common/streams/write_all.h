// Writing a whole run of bytes to a descriptor.
#ifndef COBWEAVE_WRITE_ALL_H_
#define COBWEAVE_WRITE_ALL_H_

#include <cstddef>

// Writes all `size` bytes at `data` to the descriptor `fd`.
// A write that is cut short or interrupted is followed by another for the
// rest.  False when a write fails or writes nothing, which a full disk may
// also give, so that a write that makes no progress is never tried for
// ever.  Safe in a signal handler: it calls the system's write alone.
bool write_all(int fd, const char* data, std::size_t size);

#endif  // COBWEAVE_WRITE_ALL_H_
