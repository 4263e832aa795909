// Preloaded into a run to make every write to a file other than the standard
// streams report that it wrote nothing, as a device or file system may.
#include <dlfcn.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (fd > 2 && size > 0)
    return 0;
  return real(fd, data, size);
}
