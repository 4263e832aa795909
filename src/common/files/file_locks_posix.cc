// Advisory locks on an open file on POSIX systems.
#include "common/files/file_locks_posix.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace {

// Record locks that belong to the open file rather than to the process,
// where the system has them, so that they behave as whole-file locks do:
// a lock of the process's own on another open file of the same file holds
// it off, and closing another descriptor of the file does not let it go.
#ifdef F_OFD_SETLK
constexpr int kTryRecordLock = F_OFD_SETLK, kWaitRecordLock = F_OFD_SETLKW;
#else
constexpr int kTryRecordLock = F_SETLK, kWaitRecordLock = F_SETLKW;
#endif

}  // namespace

int lock_once(bool whole_file, int fd, bool wait, bool shared) {
  if (whole_file)
    return flock(fd, (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB)) == 0 ? 0 : errno;
  struct flock range = {};
  range.l_type = shared ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  return fcntl(fd, wait ? kWaitRecordLock : kTryRecordLock, &range) == 0 ? 0 : errno;
}

void unlock(bool whole_file, int fd) {
  if (whole_file) {
    flock(fd, LOCK_UN);
    return;
  }
  struct flock range = {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  fcntl(fd, kTryRecordLock, &range);
}

bool lock_is_busy(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES || error == EINTR ||
         error == EDEADLK;
}
