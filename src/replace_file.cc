#include "replace_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The temporary file of the write under way, for the signal handler.
const char* volatile pending_temp = nullptr;

// The signals that end the run while the page is written.  SIGBUS comes
// from the mapped link file when it is cut short under us.
constexpr int kSignals[] = {
    SIGINT, SIGTERM,
#ifndef _WIN32
    SIGHUP, SIGBUS,
#endif
};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

#ifndef _WIN32
struct sigaction old_actions[kSignalCount];
#endif

// Removes the temporary file, then lets the signal do what it did before
// the write began: end the process, or run the handler that was there.
extern "C" void remove_temp_and_die(int sig) {
  if (const char* path = pending_temp) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);
#endif
  }
#ifdef _WIN32
  std::signal(sig, SIG_DFL);
#else
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig)
      sigaction(sig, &old_actions[i], nullptr);
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
#endif
  std::raise(sig);
}

// Signals that were ignored when the program started (a run under nohup, or
// in the background) stay ignored: the run goes on and writes its page.
#ifndef _WIN32

void watch_signals(const char* temp) {
  pending_temp = temp;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &old_actions[i]);
    if (old_actions[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = remove_temp_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, nullptr);
  }
}

void unwatch_signals() {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    sigaction(kSignals[i], &old_actions[i], nullptr);
  pending_temp = nullptr;
}
#else
void (*old_handlers[kSignalCount])(int);

void watch_signals(const char* temp) {
  pending_temp = temp;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    old_handlers[i] = std::signal(kSignals[i], remove_temp_and_die);
    if (old_handlers[i] == SIG_IGN)
      std::signal(kSignals[i], SIG_IGN);
  }
}

void unwatch_signals() {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    std::signal(kSignals[i], old_handlers[i] == SIG_ERR ? SIG_DFL : old_handlers[i]);
  pending_temp = nullptr;
}
#endif

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

// The folder part of `path`, with its trailing separator ("" for none).
std::string folder_of(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1]))
    --i;
  return path.substr(0, i);
}

#ifndef _WIN32
// Follows symbolic links from `path` to the file they end at, which need not
// exist yet.  Gives up after as many links as the system itself allows.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0)
      return path;
    link.resize(static_cast<std::size_t>(n));
    path = (!link.empty() && link[0] == '/') ? link : folder_of(path) + link;
  }
  return path;
}

mode_t creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}
#endif

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

#ifndef _WIN32

bool ReplacementFile::open(const std::string& target) {
  final_path_ = resolve_links(target);
  struct stat st;
  bool exists = stat(final_path_.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || access(final_path_.c_str(), W_OK) != 0))
    return false;
  temp_path_ = folder_of(final_path_) + ".cobweave-XXXXXX";

  // No signal may come between making the file and noting its name.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals)
    sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  fd_ = mkstemp(temp_path_.data());
  if (fd_ >= 0)
    watch_signals(temp_path_.c_str());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0)
    return false;

  if (exists) {
    fchmod(fd_, st.st_mode & 07777);
    if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
      // Only the owner's choice of group can be kept without privileges.
    }
  } else {
    fchmod(fd_, creation_mode());
  }
  return true;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Puts the finished temporary file in the target's place.  Where the system
// can swap two names at once, the page takes the old file's name and the old
// file, now under the temporary name, is removed.  The outcome is that of
// rename(), and the name never goes missing; but a rename over an existing
// file makes ext4 start writing the new page to the disk there and then,
// inside the run, which on a page of a hundred megabytes takes longer than
// the rest of the writing.  Swapped, the page is written back in the
// system's own time, as any new file is.
namespace {

bool move_into_place(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(from.c_str());
    return true;
  }
  // No file to swap with, or a file system that cannot swap.
#endif
  return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

bool ReplacementFile::commit() {
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 || !move_into_place(temp_path_, final_path_)) {
    discard();
    return false;
  }
  unwatch_signals();
  temp_path_.clear();
  return true;
}

void ReplacementFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    unwatch_signals();
    temp_path_.clear();
  }
}

#else  // _WIN32

bool ReplacementFile::open(const std::string& target) {
  final_path_ = target;
  DWORD attributes = GetFileAttributesA(final_path_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return false;
  std::string stem = folder_of(final_path_) + ".cobweave-" + std::to_string(_getpid()) + "-";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_path_ = stem + std::to_string(attempt);
    fd_ = _open(temp_path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                _S_IREAD | _S_IWRITE);
    if (fd_ < 0 && errno != EEXIST)
      break;
  }
  if (fd_ < 0) {
    temp_path_.clear();
    return false;
  }
  watch_signals(temp_path_.c_str());
  return true;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd_, data, piece);
    if (n <= 0)  // a full disk may also show as nothing written
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacementFile::commit() {
  int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0 ||
      !MoveFileExA(temp_path_.c_str(), final_path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    discard();
    return false;
  }
  unwatch_signals();
  temp_path_.clear();
  return true;
}

void ReplacementFile::discard() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    _unlink(temp_path_.c_str());
    unwatch_signals();
    temp_path_.clear();
  }
}

#endif
