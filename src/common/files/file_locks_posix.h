// Advisory locks on an open file, on POSIX systems: the one way the turn at
// a page and the hold on a link file both lock a file.
#ifndef COBWEAVE_FILE_LOCKS_POSIX_H_
#define COBWEAVE_FILE_LOCKS_POSIX_H_

// Tries once to lock the open file `fd`, exclusively or, where `shared`,
// shared with other holders of a shared lock: by a whole-file lock (flock)
// where `whole_file`, else by a record lock over the whole file (fcntl)
// that belongs to the open file where the system has such locks, so that
// it behaves as a whole-file lock does.  Waits for it where `wait`.  0 when
// locked, else the reason as errno gives it.
int lock_once(bool whole_file, int fd, bool wait, bool shared = false);

// Gives back the lock that lock_once() took on `fd` the way `whole_file`
// says.
void unlock(bool whole_file, int fd);

// True when `error`, from lock_once(), means that another holder has the
// lock (or the wait for it was cut short), not that the file system has no
// such locks.
bool lock_is_busy(int error);

#endif  // COBWEAVE_FILE_LOCKS_POSIX_H_
