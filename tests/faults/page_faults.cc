// Preloaded into a run to make one kind of file call fail, as a failing disk
// or a file system that forbids it would, or to stop the run at one step
// until the test has acted.  $COBWEAVE_FAULT chooses which, several parted
// by commas:
//   "rewrite"   every pwrite() into a file that is not one of the run's
//               temporary files (.cobweave-*) fails with EIO after the
//               first, so that a page being rewritten in place is left part
//               new and its old bytes cannot be put back;
//   "remove"    removing a temporary file fails with EPERM;
//   "no-locks"  flock() and fcntl() locks fail with ENOLCK, as on NFS
//               without its lock service;
//   "no-flock"  flock() fails with ENOLCK, as on some FUSE file systems;
//   "no-links"  linking a lock file under its name fails with EPERM, as on
//               a file system without hard links;
//   "restless"  every look at a file ending in ".html" finds another file,
//               as if other runs kept moving new pages under the name;
//   "pause-in-place"  after the first pwrite() over a file that is not a
//               temporary one, the run stops until the test lets it go on;
//   "pause-before-new"  before a new page is moved under its name, the
//               run stops until the test lets it go on;
//   "pause-in-turn"  once the run has its turn at the page (a lock on its
//               file, or the lock file beside it), it stops until the test
//               lets it go on;
//   "pause-in-read"  once the run has mapped its link file, and so holds
//               what lock it can have on it, it stops until the test lets it
//               go on.
// A run that stops makes the file "stopped" in $COBWEAVE_FAULT_DIR and goes
// on once the file "go" is there.  Where $COBWEAVE_CALL_LOG names a file,
// the flushes, moves, removals and writes over files that are not
// temporary ones are written to it, one a line, with the files they act on.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// True when `kind` is among the faults chosen, which commas part.
bool fault_is(const char* kind) {
  const char* chosen = std::getenv("COBWEAVE_FAULT");
  const std::size_t length = std::strlen(kind);
  for (const char* at = chosen; at != nullptr && *at != '\0';) {
    const char* end = std::strchr(at, ',');
    const std::size_t size = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (size == length && std::strncmp(at, kind, length) == 0)
      return true;
    at = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// The last part of `path`.
const char* last_part(const char* path) {
  const char* name = std::strrchr(path, '/');
  return name != nullptr ? name + 1 : path;
}

// True when `path`'s last part names a temporary file of a run.
bool is_temp(const char* path) { return std::strncmp(last_part(path), ".cobweave-", 10) == 0; }

bool is_page(const char* path) {
  const std::size_t n = std::strlen(path);
  return n >= 5 && std::strcmp(path + n - 5, ".html") == 0;
}

// The path the open file `fd` has, or "" where it has none.
std::string path_of(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Adds `what` and the last parts of `first` and `second` to the call log.
void log_call(const char* what, const std::string& first, const std::string& second = "") {
  const char* log = std::getenv("COBWEAVE_CALL_LOG");
  if (log == nullptr)
    return;
  std::string line = what;
  line.append(" ").append(last_part(first.c_str()));
  if (!second.empty())
    line.append(" ").append(last_part(second.c_str()));
  line.append("\n");
  using Open = int (*)(const char*, int, ...);
  static const Open real_open = next<Open>("open");
  const int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size()) < 0) {
    }
    close(fd);
  }
}

// Stops the run, once, until the test has made the file "go".
void stop_once() {
  static bool stopped = false;
  const char* dir = std::getenv("COBWEAVE_FAULT_DIR");
  if (stopped || dir == nullptr)
    return;
  stopped = true;
  const std::string marker = std::string(dir) + "/stopped", go = std::string(dir) + "/go";
  using Open = int (*)(const char*, int, ...);
  static const Open real_open = next<Open>("open");
  close(real_open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  for (int waited = 0; access(go.c_str(), F_OK) != 0 && waited < 60000; ++waited) {
    const struct timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// A look at a page's file that finds another file each time.
void make_restless(struct stat* st) {
  static unsigned long moves = 0;
  st->st_ino += ++moves * 7919;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static const Pwrite real = next<Pwrite>("pwrite");
  static int passed = 0;
  const std::string path = fd > 2 ? path_of(fd) : std::string();
  const bool over_a_file = !path.empty() && !is_temp(path.c_str());
  if (over_a_file) {
    log_call("pwrite", path);
    if (fault_is("rewrite") && passed++ > 0) {
      errno = EIO;
      return -1;
    }
  }
  const ssize_t written = real(fd, data, size, at);
  if (over_a_file && fault_is("pause-in-place"))
    stop_once();
  return written;
}

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const Unlink real = next<Unlink>("unlink");
  if (fault_is("remove") && is_temp(path)) {
    errno = EPERM;
    return -1;
  }
  log_call("unlink", path);
  return real(path);
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
  using Unlinkat = int (*)(int, const char*, int);
  static const Unlinkat real = next<Unlinkat>("unlinkat");
  if (fault_is("remove") && is_temp(path)) {
    errno = EPERM;
    return -1;
  }
  log_call("unlink", path);
  return real(folder, path, flags);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  using Renameat = int (*)(int, const char*, int, const char*);
  static const Renameat real = next<Renameat>("renameat");
  log_call("rename", from, to);
  return real(from_folder, from, to_folder, to);
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned);
  static const Renameat2 real = next<Renameat2>("renameat2");
  if ((flags & RENAME_NOREPLACE) != 0 && fault_is("pause-before-new"))
    stop_once();
  log_call((flags & RENAME_EXCHANGE) != 0 ? "swap" : "rename", from, to);
  return real(from_folder, from, to_folder, to, flags);
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static const Linkat real = next<Linkat>("linkat");
  const bool lock_file = std::strncmp(last_part(to), ".cobweave-lock-", 15) == 0;
  if (lock_file && fault_is("no-links")) {
    errno = EPERM;
    return -1;
  }
  const int result = real(from_folder, from, to_folder, to, flags);
  if (result == 0 && lock_file && fault_is("pause-in-turn"))
    stop_once();
  return result;
}

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = next<Fsync>("fsync");
  log_call("fsync", path_of(fd));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  using Fdatasync = int (*)(int);
  static const Fdatasync real = next<Fdatasync>("fdatasync");
  log_call("fdatasync", path_of(fd));
  return real(fd);
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = next<Flock>("flock");
  if (fault_is("no-locks") || fault_is("no-flock")) {
    errno = ENOLCK;
    return -1;
  }
  const int result = real(fd, operation);
  if (result == 0 && (operation & LOCK_EX) != 0 && fault_is("pause-in-turn"))
    stop_once();
  return result;
}

extern "C" int fcntl(int fd, int command, ...) {
  using Fcntl = int (*)(int, int, ...);
  static const Fcntl real = next<Fcntl>("fcntl");
  std::va_list args;
  va_start(args, command);
  void* arg = va_arg(args, void*);
  va_end(args);
  const bool lock = command == F_SETLK || command == F_SETLKW
#ifdef F_OFD_SETLK
                    || command == F_OFD_SETLK || command == F_OFD_SETLKW
#endif
      ;
  if (lock && fault_is("no-locks")) {
    errno = ENOLCK;
    return -1;
  }
  const int result = real(fd, command, arg);
  // A read lock is a run's hold on its link file, not its turn.
  if (lock && result == 0 && fault_is("pause-in-turn") &&
      static_cast<struct flock*>(arg)->l_type == F_WRLCK)
    stop_once();
  return result;
}

extern "C" int fstat(int fd, struct stat* st) {
  using Fstat = int (*)(int, struct stat*);
  static const Fstat real = next<Fstat>("fstat");
  const int result = real(fd, st);
  if (result == 0 && fault_is("restless") && S_ISREG(st->st_mode) && is_page(path_of(fd).c_str()))
    make_restless(st);
  return result;
}

extern "C" int fstatat(int folder, const char* path, struct stat* st, int flags) {
  using Fstatat = int (*)(int, const char*, struct stat*, int);
  static const Fstatat real = next<Fstatat>("fstatat");
  const int result = real(folder, path, st, flags);
  if (result == 0 && fault_is("restless") && S_ISREG(st->st_mode) && is_page(path))
    make_restless(st);
  return result;
}

extern "C" void* mmap(void* at, size_t size, int protection, int flags, int fd, off_t offset) {
  using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
  static const Mmap real = next<Mmap>("mmap");
  void* const mapped = real(at, size, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && fd >= 0 && fault_is("pause-in-read"))
    stop_once();
  return mapped;
}
