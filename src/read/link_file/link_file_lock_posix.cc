// The hold on the link file on POSIX systems: the same advisory lock that
// the turn at a page takes, shared (flock, else a record lock where the
// file system has no whole-file locks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files/file_locks_posix.h"
#include "common/messages/messages.h"
#include "read/link_file/link_file_lock.h"

// The lock is taken on a descriptor of our own, which shares the open file
// with the stream and the mapping's: it lasts past the stream's close, and
// goes only when it is let go of.
void LinkFileLock::take(std::FILE* file, const std::string& shown) {
  let_go();
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  if (fd < 0)
    return;
  file_ = fd;
  bool told = false;
  for (bool whole_file : {true, false}) {
    int error = lock_once(whole_file, fd, false, true);
    while (lock_is_busy(error)) {
      if (!told)
        report_waiting_for_page(shown);
      told = true;
      error = lock_once(whole_file, fd, true, true);
    }
    if (error == 0) {
      whole_file_ = whole_file;
      locked_ = true;
      return;
    }
  }
  look(seen_);
}

bool LinkFileLock::look(std::uint64_t (&seen)[kSeen]) const {
  struct stat st;
  if (fstat(static_cast<int>(file_), &st) != 0)
    return false;
  seen[0] = static_cast<std::uint64_t>(st.st_size);
  seen[1] = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
            static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  seen[2] = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
            static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  seen[3] = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// Given back before the descriptor is closed: the stream's and the
// mapping's descriptors share the lock and may stay open.
void LinkFileLock::let_go() {
  if (file_ == kNoFile)
    return;
  if (locked_)
    unlock(whole_file_, static_cast<int>(file_));
  close(static_cast<int>(std::exchange(file_, kNoFile)));
  locked_ = false;
}
