// Writing a whole run of bytes on POSIX systems.
#include "common/streams/write_all.h"

#include <cerrno>

#include <unistd.h>

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
