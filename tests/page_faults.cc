// Preloaded into a run to make one kind of file call fail, as a failing disk
// or a file system that forbids it would.  $COBWEAVE_FAULT chooses which:
//   "rewrite"  every pwrite() into a file that is not one of the run's
//              temporary files (.cobweave-*) fails with EIO after the
//              first, so that a page being rewritten in place is left part
//              new and its old bytes cannot be put back;
//   "remove"   removing a temporary file fails with EPERM.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fault_is(const char* kind) {
  const char* chosen = std::getenv("COBWEAVE_FAULT");
  return chosen != nullptr && std::strcmp(chosen, kind) == 0;
}

// True when `path`'s last part names a temporary file of a run.
bool is_temp(const char* path) {
  const char* name = std::strrchr(path, '/');
  return std::strncmp(name != nullptr ? name + 1 : path, ".cobweave-", 10) == 0;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static const Pwrite real = next<Pwrite>("pwrite");
  static int passed = 0;
  if (fault_is("rewrite") && fd > 2) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      if (!is_temp(path) && passed++ > 0) {
        errno = EIO;
        return -1;
      }
    }
  }
  return real(fd, data, size, at);
}

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const Unlink real = next<Unlink>("unlink");
  if (fault_is("remove") && is_temp(path)) {
    errno = EPERM;
    return -1;
  }
  return real(path);
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
  using Unlinkat = int (*)(int, const char*, int);
  static const Unlinkat real = next<Unlinkat>("unlinkat");
  if (fault_is("remove") && is_temp(path)) {
    errno = EPERM;
    return -1;
  }
  return real(folder, path, flags);
}
