// The hold a run has on its link file while it reads it.
#ifndef COBWEAVE_LINK_FILE_LOCK_H_
#define COBWEAVE_LINK_FILE_LOCK_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

// LinkFileLock keeps a link file from being written in place while a run
// reads it, so that the run reads it whole, as it was before the writer
// came or as the writer left it.  It is a lock shared with other readers;
// a run writes a page into an old file only in its turn at that file, an
// exclusive lock, which waits for every reader, and a reader waits for a
// writer's turn before it reads.  A run holds it as long as it reads the
// file (a mapped text until its page is written, a text read into memory
// until it is read) and lets go of it before its turn at its own page: no
// run waits for anything while it holds it, so `cobweave x.html x` does
// not wait for itself and two runs with their link file and page swapped
// cannot wait for each other.  Where the file system offers no lock, the
// file's size and times of change are noted instead, and a file that
// changed while it was read is told.
class LinkFileLock {
 public:
  LinkFileLock() = default;
  LinkFileLock(LinkFileLock&& other) noexcept { *this = std::move(other); }
  LinkFileLock& operator=(LinkFileLock&& other) noexcept {
    if (this != &other) {
      let_go();
      file_ = std::exchange(other.file_, kNoFile);
      whole_file_ = other.whole_file_;
      locked_ = std::exchange(other.locked_, false);
      for (int i = 0; i < kSeen; ++i)
        seen_[i] = other.seen_[i];
    }
    return *this;
  }
  ~LinkFileLock() { let_go(); }

  // Locks the open link file `file` for reading, waiting while another
  // program writes it and saying so once, naming it `shown`.  Nothing for
  // a file that is not a regular file, which no run writes in place.
  void take(std::FILE* file, const std::string& shown);

  // True when no lock could be had and the file has changed since take():
  // what was read of it may be part old, part new.
  bool changed() const {
    std::uint64_t now[kSeen];
    return file_ != kNoFile && !locked_ && (!look(now) || !std::equal(now, now + kSeen, seen_));
  }

  // Lets other programs write the file again.
  void let_go();

 private:
  static constexpr std::intptr_t kNoFile = -1;
  static constexpr int kSeen = 4;

  // The platform's half, in link_file_lock_posix.cc or link_file_lock_win.cc.
  //
  // What tells a change of the file open as `file_`: its size and times.
  bool look(std::uint64_t (&seen)[kSeen]) const;

  std::intptr_t file_ = kNoFile;  // our own descriptor (handle) of the file
  bool whole_file_ = true;        // POSIX: locked by flock, not by fcntl
  bool locked_ = false;           // false: no lock, and seen_ tells a change
  std::uint64_t seen_[kSeen] = {};
};

#endif  // COBWEAVE_LINK_FILE_LOCK_H_
