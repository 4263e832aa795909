// ReplacementFile on POSIX systems.
#include "replace_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signals.h"

namespace {

// The folder part of `path`, with its trailing separator ("" for none).
std::string folder_of(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '/')
    --i;
  return path.substr(0, i);
}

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

}  // namespace

bool ReplacementFile::make_temp(const std::string& target) {
  final_path_ = resolve_links(target);
  struct stat st;
  bool exists = stat(final_path_.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || access(final_path_.c_str(), W_OK) != 0))
    return false;
  temp_path_ = folder_of(final_path_) + ".cobweave-XXXXXX";
  {
    // No signal may come between making the file and noting its name.
    SignalsHeld held;
    fd_ = mkstemp(temp_path_.data());
    if (fd_ < 0 || !remove_file_on_signal(temp_path_.c_str())) {
      if (fd_ >= 0)
        unlink(temp_path_.c_str());
      temp_path_.clear();
      return false;
    }
  }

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

bool ReplacementFile::close_file(int fd) { return close(fd) == 0; }

void ReplacementFile::remove_file(const std::string& path) { unlink(path.c_str()); }

// Puts the finished temporary file in the target's place.  Where the system
// can swap two names at once, the page takes the old file's name and the old
// file, now under the temporary name, is removed.  The outcome is that of
// rename(), and the name never goes missing; but a rename over an existing
// file makes ext4 start writing the new page to the disk there and then,
// inside the run, which on a page of a hundred megabytes takes longer than
// the rest of the writing.  Swapped, the page is written back in the
// system's own time, as any new file is.
bool ReplacementFile::move_into_place() {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(),
                RENAME_EXCHANGE) == 0) {
    unlink(temp_path_.c_str());
    return true;
  }
  // No file to swap with, or a file system that cannot swap.
#endif
  return rename(temp_path_.c_str(), final_path_.c_str()) == 0;
}
