// The turn at a page on POSIX systems.
#include "page_turn_posix.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_locks_posix.h"
#include "messages.h"
#include "signals.h"
#include "temp_files_posix.h"

namespace {

// How long a run waits between looks at another run's lock file.
constexpr long kLockFileLookNanoseconds = 10 * 1000 * 1000;

// The lock file's name for the page named `name`: the name itself where it
// fits, else a digest of it.
std::string lock_name_for(const std::string& name) {
  static const char kPrefix[] = ".cobweave-lock-";
  if (name.size() + sizeof kPrefix <= NAME_MAX)
    return kPrefix + name;
  std::uint64_t digest = 0xCBF29CE484222325u;
  for (unsigned char c : name)
    digest = (digest ^ c) * 0x100000001B3u;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return kPrefix + std::string(hex);
}

// The first line of the file at `path`, or "-" where there is none (a
// system without /proc).
std::string first_line_of(const std::string& path) {
  char line[128] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? read(fd, line, sizeof line - 1) : -1;
  if (fd >= 0)
    close(fd);
  const std::string text(line, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::string first = text.substr(0, text.find('\n'));
  return first.empty() ? "-" : first;
}

// When the process `pid` started, in the system's ticks since it booted,
// or "-" where that cannot be told: the 22nd field of its status, the
// first 20 after the name in brackets.
std::string start_of(long pid) {
  const std::string stat = first_line_of("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field = "-";
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return fields ? field : "-";
}

// Who a run is, as its lock file says it: "PID HOST BOOT START", the host's
// name, the boot it runs in and when it started, so that neither another
// boot nor another process that got its ID back passes for it.
std::string this_run() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::to_string(getpid()) + " " + host + " " +
         first_line_of("/proc/sys/kernel/random/boot_id") + " " + start_of(getpid()) + "\n";
}

// True when the lock file `name` in `folder` was made by a run on this host
// that is no longer there; `*file` is then its status.  One made on another
// host cannot be told stale, and waits for its run.
bool lock_is_stale(int folder, const std::string& name, struct stat* file) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  char said[512] = {};
  const bool read_it = fstat(fd, file) == 0 && read(fd, said, sizeof said - 1) > 0;
  close(fd);
  long pid = 0;
  char host[256] = {}, boot[64] = "-", start[32] = "-";
  char my_host[256] = {};
  if (!read_it || std::sscanf(said, "%ld %255s %63s %31s", &pid, host, boot, start) < 2 ||
      pid <= 0 || gethostname(my_host, sizeof my_host - 1) != 0 || std::strcmp(host, my_host) != 0)
    return false;
  // This very process can hold no lock file it is looking for: one with its
  // ID is a dead run's whose ID came back.
  if (pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
    return true;
  const std::string my_boot = first_line_of("/proc/sys/kernel/random/boot_id");
  const std::string now_start = start_of(pid);
  return (std::strcmp(boot, "-") != 0 && my_boot != "-" && my_boot != boot) ||
         (std::strcmp(start, "-") != 0 && now_start != "-" && now_start != start);
}

// Takes the stale lock file `name` (status `stale`) away from `folder`.  It
// is moved aside first, so that of runs that found it stale at once only
// one takes it; a live lock that another run made under the name meanwhile
// is put back.
void take_away_stale_lock(int folder, const std::string& name, const struct stat& stale) {
  const std::string aside = ".cobweave-lock-stale-" + random_name_part();
  SignalsHeld held;
  if (renameat(folder, name.c_str(), folder, aside.c_str()) != 0)
    return;
  struct stat moved;
  if (fstatat(folder, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
      !same_file(moved, stale)) {
    // Should a third run have taken the name in the moment it was free,
    // the run whose lock this was and that one both hold the turn; it
    // takes three runs at one stale lock within that moment.
    const int put_back = linkat(folder, aside.c_str(), folder, name.c_str(), 0);
    (void)put_back;
  }
  unlinkat(folder, aside.c_str(), 0);
}

}  // namespace

void PageTurn::tell_once(const std::string& shown) {
  if (!std::exchange(told_, true))
    report_waiting_for_page(shown);
}

// Locks the page's file, telling the user first where the lock is not free.
PageTurn::Attempt PageTurn::lock_file_of_page(Lock lock, int fd, const std::string& shown) {
  const bool whole_file = lock == Lock::kWholeFile;
  int error = lock_once(whole_file, fd, false);
  if (lock_is_busy(error)) {
    tell_once(shown);
    do
      error = lock_once(whole_file, fd, true);
    while (lock_is_busy(error));
  }
  return error == 0 ? Attempt::kTaken : Attempt::kNotOffered;
}

bool PageTurn::take(int fd, int folder, const std::string& page, const std::string& shown) {
  if (lock_ == Lock::kWholeFile && lock_file_of_page(lock_, fd, shown) == Attempt::kTaken)
    return true;
  if (lock_ == Lock::kWholeFile)
    lock_ = Lock::kRecord;
  if (lock_ == Lock::kRecord && lock_file_of_page(lock_, fd, shown) == Attempt::kTaken)
    return true;
  lock_ = Lock::kLockFile;
  return !lock_path_.empty() || make_lock_file(folder, page, shown);
}

// The lock file is made whole under a name of its own and then linked
// under the lock's name, which either takes it at once or finds the name
// taken: another run never reads half a lock file.
bool PageTurn::make_lock_file(int folder, const std::string& page, const std::string& shown) {
  std::string made = folder_of(page) + ".cobweave-lock-new-";
  int fd = -1;
  if (!make_temp_file(folder, made, &fd))
    return false;
  const std::string said = this_run();
  const bool written = write(fd, said.data(), said.size()) == static_cast<ssize_t>(said.size());
  close(fd);
  const std::string name = lock_name_for(name_in_folder(page));
  const std::string path = folder_of(page) + name;
  bool taken = false;
  int error = 0;
  while (written && !taken) {
    {
      SignalsHeld held;
      taken = linkat(folder, name_in_folder(made).c_str(), folder, name.c_str(), 0) == 0;
      error = errno;
      if (taken) {
        lock_path_ = path;
        lock_folder_ = folder;
        remove_file_on_signal(lock_path_.c_str(), folder);
      }
    }
    struct stat stale;
    if (taken || error != EEXIST)
      break;
    if (lock_is_stale(folder, name, &stale)) {
      take_away_stale_lock(folder, name, stale);
      continue;
    }
    tell_once(shown);
    const struct timespec pause = {0, kLockFileLookNanoseconds};
    nanosleep(&pause, nullptr);
  }
  remove_temp_file(folder, made);
  keep_file_on_signal(made.c_str());
  return taken;
}

void PageTurn::give_back() {
  if (lock_path_.empty())
    return;
  SignalsHeld held;
  remove_temp_file(lock_folder_, lock_path_);
  keep_file_on_signal(lock_path_.c_str());
  lock_path_.clear();
  lock_folder_ = -1;
}
