// The turn at a page on POSIX systems.
#include "place/posix/page_turn_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/files/file_locks_posix.h"
#include "common/messages/messages.h"
#include "common/signals/signals.h"
#include "place/posix/temp_files_posix.h"
#include "place/side_names.h"

namespace {

// How long a run waits between looks at another run's lock file.
constexpr long kLockFileLookNanoseconds = 10 * 1000 * 1000;

// Looks at a stale lock file that cannot be taken away (another user's in
// a sticky folder), or cannot be read to be judged, one each look's wait
// apart: ten seconds.  Past them the run gives up, writes nothing and ends
// with a write error.
constexpr int kLooksAtALockLeftUntilWriteError = 1000;

// The 64-bit FNV-1a hash's start and multiplier, which the digest of a
// long page name is taken by.
constexpr std::uint64_t kDigestStart = 0xCBF29CE484222325u;
constexpr std::uint64_t kDigestPrime = 0x100000001B3u;

// The lock file's name for the page named `name`: the name itself where it
// fits, else a digest of it.
std::string lock_name_for(const std::string& name) {
  if (name.size() + sizeof kLockFilePrefix <= NAME_MAX)
    return kLockFilePrefix + name;
  std::uint64_t digest = kDigestStart;
  for (unsigned char c : name)
    digest = (digest ^ c) * kDigestPrime;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return kLockFilePrefix + std::string(hex);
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

// The pid namespace this process runs in, by the inode of its file in
// /proc, or "-" where that cannot be told.  Process IDs are the same
// process only within one.
std::string pid_namespace() {
  struct stat st;
  return stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : "-";
}

std::string host_name() {
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

// Who a run is, as its lock file says it: "PID HOST BOOT START NAMESPACE",
// the host's name, the boot it runs in, when it started and its pid
// namespace, so that neither another boot, nor another process that got
// its ID back, nor a process of that ID in a container passes for it.
struct LockOwner {
  long pid = 0;
  std::string host, boot, start, pid_namespace;
};

LockOwner this_run() {
  return {getpid(), host_name(), first_line_of("/proc/sys/kernel/random/boot_id"),
          start_of(getpid()), pid_namespace()};
}

std::string lock_text(const LockOwner& owner) {
  return std::to_string(owner.pid) + " " + owner.host + " " + owner.boot + " " + owner.start + " " +
         owner.pid_namespace + "\n";
}

// The owner a lock file's text `text` names, where it is a whole lock: its
// five words, each one blank apart, a pid above 0 first, and a line feed
// after them.  A run writes its lock whole before it links it, so anything
// else (empty, cut short, not of that form) no run can still hold.
std::optional<LockOwner> owner_in(const std::string& text) {
  if (text.empty() || text.back() != '\n')
    return std::nullopt;
  std::vector<std::string> words;
  std::size_t at = 0;
  for (std::size_t blank; (blank = text.find(' ', at)) != std::string::npos; at = blank + 1)
    words.push_back(text.substr(at, blank - at));
  words.push_back(text.substr(at, text.size() - 1 - at));
  constexpr std::size_t kWords = 5;
  const auto any_empty = std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return word.empty() || word.find_first_of("\n\t") != std::string::npos;
  });
  constexpr std::size_t kMostPidDigits = 18;
  if (words.size() != kWords || any_empty || words[0].size() > kMostPidDigits ||
      words[0].find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  LockOwner owner{std::stol(words[0]), words[1], words[2], words[3], words[4]};
  if (owner.pid <= 0)
    return std::nullopt;
  return owner;
}

// True when the run that `owner` names can be told, from this host and
// pid namespace, to be no longer there: another boot, no such process, or
// another process that got its ID back.  One of another host or another
// namespace cannot be told so, and waits for its run.
bool owner_is_gone(const LockOwner& owner) {
  const LockOwner me = this_run();
  if (owner.host != me.host || owner.pid_namespace != me.pid_namespace)
    return false;
  const auto differ = [](const std::string& a, const std::string& b) {
    return a != "-" && b != "-" && a != b;
  };
  // This very process can hold no lock file it is looking for: one with its
  // ID is a dead run's whose ID came back.
  if (owner.pid == getpid() || (kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH))
    return true;
  return differ(owner.boot, me.boot) || differ(owner.start, start_of(owner.pid));
}

// What stands under the lock's name once linking a lock there failed.
enum class LockFound {
  kGone,     // nothing any more: the name is free again
  kRefused,  // no regular file (a FIFO, a folder, a link, a device): never a run's lock
  kUnknown,  // a regular file that cannot be read
  kLive,     // the lock of a run that may still be there
  kStale,    // a lock that no run still holds
};

// Looks at the lock file `name` in `folder`, without following a link and
// without waiting for a FIFO's writer; `*file` is then its status.
LockFound look_at_lock(int folder, const std::string& name, struct stat* file) {
  if (fstatat(folder, name.c_str(), file, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? LockFound::kGone : LockFound::kUnknown;
  if (!S_ISREG(file->st_mode))
    return LockFound::kRefused;
  const int fd =
      openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? LockFound::kGone : LockFound::kUnknown;
  struct stat opened;
  char said[512];
  const ssize_t n = fstat(fd, &opened) == 0 && same_file(opened, *file) && S_ISREG(opened.st_mode)
                        ? read(fd, said, sizeof said)
                        : -1;
  close(fd);
  if (n < 0)
    return LockFound::kUnknown;
  const std::optional<LockOwner> owner = owner_in(std::string(said, static_cast<std::size_t>(n)));
  return !owner || owner_is_gone(*owner) ? LockFound::kStale : LockFound::kLive;
}

// Takes the stale lock file `name` (status `stale`) away from `folder`.  It
// is moved aside first, so that of runs that found it stale at once only
// one takes it; a live lock that another run made under the name meanwhile
// is put back.  False where it cannot be moved (another user's in a sticky
// folder).
bool take_away_stale_lock(int folder, const std::string& name, const struct stat& stale) {
  const std::string aside = kStaleLockFilePrefix + random_name_part();
  SignalsHeld held;
  if (renameat(folder, name.c_str(), folder, aside.c_str()) != 0)
    return errno == ENOENT;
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
  return true;
}

void pause_between_looks() {
  const struct timespec pause = {0, kLockFileLookNanoseconds};
  nanosleep(&pause, nullptr);
}

}  // namespace

void PageTurn::tell_once(const std::string& shown) {
  if (!std::exchange(told_, true))
    report_waiting_for_page(shown);
}

// Locks the page's own file (no lock file), telling the user first where the
// lock is not free.
PageTurn::Attempt PageTurn::lock_page_itself(Lock lock, int fd, const std::string& shown) {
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
  if (lock_ == Lock::kWholeFile && lock_page_itself(lock_, fd, shown) == Attempt::kTaken)
    return true;
  if (lock_ == Lock::kWholeFile)
    lock_ = Lock::kRecord;
  if (lock_ == Lock::kRecord && lock_page_itself(lock_, fd, shown) == Attempt::kTaken)
    return true;
  lock_ = Lock::kLockFile;
  return !lock_path_.empty() || make_lock_file(folder, page, shown);
}

// The lock file is made whole under a name of its own and then linked
// under the lock's name, which either takes it at once or finds the name
// taken: another run never reads half a lock file.  It may be read by
// every user, so that a run of another user can judge it.
bool PageTurn::make_lock_file(int folder, const std::string& page, const std::string& shown) {
  std::string made = folder_of(page) + kNewLockFilePrefix;
  int fd = -1;
  if (!make_temp_file(folder, made, &fd))
    return false;
  const std::string said = lock_text(this_run());
  const bool written = fchmod(fd, 0644) == 0 &&
                       write(fd, said.data(), said.size()) == static_cast<ssize_t>(said.size());
  close(fd);
  const std::string name = lock_name_for(name_in_folder(page));
  bool taken = false;
  if (written)
    taken = link_lock_file(folder, name_in_folder(made), folder_of(page) + name, shown);
  remove_temp_file(folder, made);
  keep_file_on_signal(made.c_str());
  return taken;
}

// Links the lock file made as `made` in `folder` under the lock's name at
// `path`, once no other run holds it.
bool PageTurn::link_lock_file(int folder, const std::string& made, const std::string& path,
                              const std::string& shown) {
  const std::string name = name_in_folder(path);
  int looks_at_a_lock_left = 0;
  for (;;) {
    if (int linked = try_link_lock_file(folder, made, path); linked != EEXIST)
      return linked == 0;
    struct stat file;
    const LockFound found = look_at_lock(folder, name, &file);
    if (found == LockFound::kRefused)
      return false;
    if (found == LockFound::kGone ||
        (found == LockFound::kStale && take_away_stale_lock(folder, name, file)))
      continue;
    tell_once(shown);
    if (found != LockFound::kLive && ++looks_at_a_lock_left >= kLooksAtALockLeftUntilWriteError)
      return false;
    pause_between_looks();
  }
}

// Links the lock file once: 0 when taken, else the reason as errno gives
// it.  A lock taken is removed by a signal that ends the run; where no
// room is left to note it, it is not kept.
int PageTurn::try_link_lock_file(int folder, const std::string& made, const std::string& path) {
  SignalsHeld held;
  const std::string name = name_in_folder(path);
  if (linkat(folder, made.c_str(), folder, name.c_str(), 0) != 0)
    return errno;
  lock_path_ = path;
  if (!remove_file_on_signal(lock_path_.c_str(), folder)) {
    unlinkat(folder, name.c_str(), 0);
    lock_path_.clear();
    return ENOSPC;
  }
  lock_folder_ = folder;
  return 0;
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
