// Writing a whole run of bytes on Windows, whose run-time library takes a
// count that fits an unsigned int for each write.
#include "common/streams/write_all.h"

#include <io.h>

bool write_all(int fd, const char* data, std::size_t size) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  while (size > 0) {
    const unsigned piece = static_cast<unsigned>(size > kMostAtOnce ? kMostAtOnce : size);
    const int n = _write(fd, data, piece);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
