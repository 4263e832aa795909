// The standard streams where every stream is binary and a program may start
// with its standard descriptors closed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/streams/standard_streams.h"

namespace {

// Opens the null device on `fd` when `fd` is closed.  The lower ones are
// open by then, so the first free number is `fd` itself.  Where there is no
// null device the descriptor stays closed.
void open_if_closed(int fd, int flags) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
    return;
  const int null_fd = open("/dev/null", flags | O_NOCTTY);
  if (null_fd >= 0 && null_fd != fd) {
    dup2(null_fd, fd);
    close(null_fd);
  }
}

}  // namespace

void prepare_standard_streams() {
  open_if_closed(0, O_RDONLY);
  open_if_closed(1, O_WRONLY);
  open_if_closed(2, O_WRONLY);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}
