// Names, folders and temporary files of the page on POSIX systems.
#include "place/posix/temp_files_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include "common/file_names/file_names.h"
#include "common/messages/messages.h"
#include "common/signals/signals.h"
#include "place/side_names.h"

namespace {

// Symbolic links followed from the page's name, as many as Linux follows;
// past them the name is taken as it stands, and the system's own open of
// it, which refuses a loop, decides.
constexpr int kLinkHopsUntilNameTakenAsIs = 40;

// Names tried for one temporary file while each is taken by another; past
// them no temporary file is made there.
constexpr int kNamesTriedUntilNoTempFile = 100;

// The folder for temporary files that cannot stand beside the page.
std::string temp_folder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
  if (folder.back() != '/')
    folder += '/';
  return folder;
}

}  // namespace

std::string name_in_folder(const std::string& path) { return path.substr(folder_of(path).size()); }

// This is only where the page's file is looked for by name: the file found
// is used only when it is the very one that the system's own open of the
// name reached.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < kLinkHopsUntilNameTakenAsIs; ++hops) {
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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_folder(const std::string& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
#ifdef O_PATH
  return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

std::string random_name_part() {
  static std::uint64_t state = 0;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  state += 0x9E3779B97F4A7C15u ^ (static_cast<std::uint64_t>(now.tv_nsec) << 24) ^
           static_cast<std::uint64_t>(getpid());
  std::uint64_t bits = state;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
  bits ^= bits >> 31;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string part(6, '\0');
  for (char& c : part) {
    c = kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return part;
}

bool make_temp_file(int folder, std::string& path, int* fd) {
  const std::string stem = path;
  SignalsHeld held;
  *fd = -1;
  for (int tries = 0; tries < kNamesTriedUntilNoTempFile && *fd < 0; ++tries) {
    path = stem + random_name_part();
    *fd = openat(folder, name_in_folder(path).c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (*fd < 0 && errno != EEXIST)
      break;
  }
  if (*fd >= 0 && !remove_file_on_signal(path.c_str(), folder)) {
    close(*fd);
    unlinkat(folder, name_in_folder(path).c_str(), 0);
    *fd = -1;
  }
  if (*fd < 0) {
    path.clear();
    return false;
  }
  return true;
}

bool make_temp_near(int page_folder, const std::string& page, const char* kind, std::string& path,
                    int* fd, int* folder) {
  path = folder_of(page) + kSideFilePrefix + kind;
  if (make_temp_file(page_folder, path, fd)) {
    *folder = page_folder;
    return true;
  }
  const std::string other = temp_folder();
  const int other_fd = open_folder(other);
  if (other_fd < 0)
    return false;
  path = other + kSideFilePrefix + kind;
  if (make_temp_file(other_fd, path, fd)) {
    *folder = other_fd;
    return true;
  }
  close(other_fd);
  return false;
}

void remove_temp_file(int folder, const std::string& path) {
  if (unlinkat(folder, name_in_folder(path).c_str(), 0) != 0 && errno != ENOENT)
    report_temp_file_left(name_in_messages(path));
}

namespace {

// A flush that the file system does not offer (one kept in memory alone,
// or read-only) has nothing to wait for; only a write that fails counts.
bool flushed_or_not_offered(int result) {
  return result == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

// All that the file system of the open file `fd` holds, where the system
// can flush one file system alone, else every one.
bool flush_file_system(int fd) {
#ifdef __linux__
  return flushed_or_not_offered(syncfs(fd));
#else
  (void)fd;
  sync();
  return true;
#endif
}

}  // namespace

bool flush_bytes(int fd) { return flushed_or_not_offered(fdatasync(fd)); }

// A folder held open only to name files in it cannot be flushed, so it is
// opened again for reading.
bool flush_folder(int folder, int file_in_it) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno == EACCES && flush_file_system(file_in_it);
  const bool flushed = flushed_or_not_offered(fsync(fd));
  close(fd);
  return flushed;
}
