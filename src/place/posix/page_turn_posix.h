// The turn at a page among the runs that write it at once, on POSIX
// systems.  Only the replacing units include this.
#ifndef COBWEAVE_PAGE_TURN_POSIX_H_
#define COBWEAVE_PAGE_TURN_POSIX_H_

#include <string>

// One run's turn at its page.  Runs take turns by an exclusive lock on the
// page's own file: a whole-file lock (flock), else a record lock (fcntl)
// where the file system has no whole-file locks, as NFS without its lock
// service and some FUSE file systems have not.  Where neither works, by a
// lock file beside the page (`.cobweave-lock-NAME`), which holds the
// process ID, host, boot, start and pid namespace of the run that made
// it, so that the lock of a run that died on this host is known for stale
// and taken away.  A lock file is a run's or no lock: a regular file that
// holds no whole lock is stale too, and anything else under the name
// means the turn can never come.
class PageTurn {
 public:
  PageTurn() = default;
  PageTurn(const PageTurn&) = delete;
  PageTurn& operator=(const PageTurn&) = delete;
  ~PageTurn() { give_back(); }

  // Waits for the turn at the page's file `fd`, which stands at `page` in
  // the open folder `folder`, and says once in the run, naming the page as
  // `shown`, that it waits for another program.  Taken again for another
  // file under the name, it waits for that one.  False where no lock can
  // be had at all, where the lock file's name holds no regular file, or
  // where a stale lock file that cannot be taken away outlasts the bound;
  // the run then cannot have its turn.
  bool take(int fd, int folder, const std::string& page, const std::string& shown);

  // Gives the turn back.  A lock on the page's file goes with the file's
  // last descriptor; a lock file is removed here.
  void give_back();

 private:
  enum class Lock { kWholeFile, kRecord, kLockFile };
  enum class Attempt { kTaken, kBusy, kNotOffered };

  Attempt lock_page_itself(Lock lock, int fd, const std::string& shown);
  bool make_lock_file(int folder, const std::string& page, const std::string& shown);
  bool link_lock_file(int folder, const std::string& made, const std::string& path,
                      const std::string& shown);
  int try_link_lock_file(int folder, const std::string& made, const std::string& path);
  void tell_once(const std::string& shown);

  Lock lock_ = Lock::kWholeFile;
  bool told_ = false;
  std::string lock_path_;  // the lock file while this run holds it, else ""
  int lock_folder_ = -1;
};

#endif  // COBWEAVE_PAGE_TURN_POSIX_H_
