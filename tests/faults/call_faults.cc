// Preloaded into a run to make one system call misbehave at one moment, as
// a crash, a failing disk or another program would.  $COBWEAVE_CALL_FAULT
// chooses which:
//   "crash-rewriting"  the second pwrite() into a file that is not one of
//                      the run's temporary files (.cobweave-*) faults on a
//                      page closed to every access: the program crashes
//                      while its page is rewritten in place;
//   "signal-rewriting" every pwrite() into such a file fails with EIO after
//                      the first, so that the old bytes cannot be put back,
//                      and at the first failure another process sends the
//                      run SIGTERM;
//   "pread-ends-old"   pread() of a file that is not a temporary file gives
//                      0, as for a file cut short under the run;
//   "pread-ends-new"   the same for the run's new page (.cobweave- but not
//                      .cobweave-old-);
//   "pread-ends-old-signalled"  as "pread-ends-old", and at the first 0
//                      another process sends the run SIGTERM;
//   "close-fails"      closing the run's new page, when it is open for
//                      writing, fails with EIO once it is closed, as a
//                      network file system reports a write it could not
//                      make;
//   "set-group-id-dropped"  changing the mode of the run's new page leaves
//                      the set-group-ID bit off and says it succeeded, as
//                      the system does for a group the caller is not in
//                      (while writing the old page keeps the bit, as it
//                      does for its owner in the group);
//   "cut-mapped-input" a regular file mapped from a descriptor open for
//                      reading only is cut 100 bytes short at once, by its
//                      name, as another program may cut it.
// A pread() made to give 0 more than kZeroReadsAllowed times in a run ends
// the process with status 99 and says so: a caller that took 0 for
// progress would loop for ever.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "place/side_names.h"

namespace {

constexpr int kZeroReadsAllowed = 1000;

bool fault_is(const char* kind) {
  const char* chosen = std::getenv("COBWEAVE_CALL_FAULT");
  return chosen != nullptr && std::strcmp(chosen, kind) == 0;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// What the open descriptor `fd` names, as the system spells it; false when
// it cannot be found out.
bool path_of(int fd, char (&path)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0)
    return false;
  path[n] = '\0';
  return true;
}

// The kinds of file a run works on, by the last part of their names.
enum class Kind { kOther, kNewPage, kOldBytes, kUnknown };

Kind kind_of(int fd) {
  char path[4096];
  if (fd <= 2 || !path_of(fd, path))
    return Kind::kUnknown;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const std::size_t prefix = std::strlen(kSideFilePrefix);
  if (std::strncmp(name, kSideFilePrefix, prefix) != 0)
    return Kind::kOther;
  if (std::strncmp(name + prefix, kKeptBytesKind, std::strlen(kKeptBytesKind)) == 0)
    return Kind::kOldBytes;
  return Kind::kNewPage;
}

// Reads a byte of a page closed to every access: a fault the system raises
// for the process's own access, as a bug of its own would.
[[noreturn]] void crash() {
  using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
  static const Mmap real = next<Mmap>("mmap");
  void* closed = real(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const char byte = *static_cast<volatile const char*>(closed);
  std::_Exit(byte == 0 ? 98 : 97);  // not reached where the page is closed
}

// Has another process send SIGTERM to this one, and waits for it to be
// sent.
void terminated_by_another() {
  const pid_t run = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    kill(run, SIGTERM);
    _exit(0);
  }
  if (sender > 0)
    waitpid(sender, nullptr, 0);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static const Pwrite real = next<Pwrite>("pwrite");
  static int into_others = 0;
  const bool crashing = fault_is("crash-rewriting"), signalling = fault_is("signal-rewriting");
  if ((crashing || signalling) && kind_of(fd) == Kind::kOther && into_others++ > 0) {
    if (crashing)
      crash();
    if (into_others == 2)
      terminated_by_another();
    errno = EIO;
    return -1;
  }
  return real(fd, data, size, at);
}
extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
  return pwrite(fd, data, size, at);
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t at) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread real = next<Pread>("pread");
  static int zero_reads = 0;
  const bool signalled = fault_is("pread-ends-old-signalled");
  const Kind kind = fault_is("pread-ends-old") || signalled ? Kind::kOther
                    : fault_is("pread-ends-new")            ? Kind::kNewPage
                                                            : Kind::kUnknown;
  if (kind != Kind::kUnknown && kind_of(fd) == kind) {
    if (signalled && zero_reads == 0)
      terminated_by_another();
    if (++zero_reads > kZeroReadsAllowed) {
      static const char kMessage[] = "pread() called again and again after it gave 0\n";
      (void)!write(2, kMessage, sizeof kMessage - 1);
      _exit(99);
    }
    return 0;
  }
  return real(fd, data, size, at);
}
extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t at) {
  return pread(fd, data, size, at);
}

extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const Close real = next<Close>("close");
  if (fault_is("close-fails") && kind_of(fd) == Kind::kNewPage &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
    real(fd);
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
  using Fchmod = int (*)(int, mode_t);
  static const Fchmod real = next<Fchmod>("fchmod");
  if (fault_is("set-group-id-dropped") && kind_of(fd) == Kind::kNewPage)
    mode &= ~S_ISGID;
  return real(fd, mode);
}

extern "C" void* mmap(void* at, size_t size, int protection, int flags, int fd, off_t offset) {
  using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
  static const Mmap real = next<Mmap>("mmap");
  void* const mapped = real(at, size, protection, flags, fd, offset);
  struct stat st;
  char path[4096];
  if (fault_is("cut-mapped-input") && mapped != MAP_FAILED && fd > 2 &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 100 && kind_of(fd) == Kind::kOther && path_of(fd, path))
    (void)!truncate(path, st.st_size - 100);
  return mapped;
}
extern "C" void* mmap64(void* at, size_t size, int protection, int flags, int fd, off_t offset) {
  return mmap(at, size, protection, flags, fd, offset);
}
