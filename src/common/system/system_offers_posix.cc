// What POSIX systems offer beyond their C library.
#include "common/system/system_offers.h"

#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

// Linux's cachestat, from 6.5 on, by number where the C library does not
// know it yet: the number is the same on the architectures listed, which
// share the newer calls' numbers, and unknown elsewhere.
#if defined(__NR_cachestat)
constexpr long kCachestat = __NR_cachestat;
#elif defined(__linux__) && \
    ((defined(__x86_64__) && !defined(__ILP32__)) || defined(__i386__) || defined(__aarch64__))
constexpr long kCachestat = 451;
#else
constexpr long kCachestat = -1;
#endif

}  // namespace

bool count_file_cache(int fd, std::uint64_t offset, std::uint64_t length, FileCacheCounts* counts) {
#ifdef __linux__
  struct Range {
    std::uint64_t offset, length;
  };
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  };
  Range range = {offset, length};
  Counts found = {};
  if (kCachestat < 0 || syscall(kCachestat, fd, &range, &found, 0) != 0)
    return false;
  counts->cached = found.cached;
  counts->to_write = found.dirty + found.writeback;
  return true;
#else
  (void)fd, (void)offset, (void)length, (void)counts;
  return false;
#endif
}
