// ReplacementFile on POSIX systems.
#include "replace_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "signals.h"

namespace {

// The folder part of `path`, with its trailing separator ("" for none).
std::string folder_of(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '/')
    --i;
  return path.substr(0, i);
}

// The folder for temporary files that cannot stand beside the page.
std::string temp_folder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
  if (folder.back() != '/')
    folder += '/';
  return folder;
}

// Follows symbolic links from `path` to the file they end at, which need not
// exist yet.  This is only where the page's file is looked for by name: the
// file found is used only when it is the very one that the system's own
// open of the name reached.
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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes a temporary file named `path` and six random characters, noted for
// the signal handlers before any signal can come.  `path` is noted as it
// stands, so it must stay unchanged until it is forgotten again.  False,
// and `path` empty, on failure.
bool make_temp_file(std::string& path, int* fd) {
  path += "XXXXXX";
  SignalsHeld held;
  *fd = mkstemp(path.data());
  if (*fd >= 0 && !remove_file_on_signal(path.c_str())) {
    close(*fd);
    unlink(path.c_str());
    *fd = -1;
  }
  if (*fd < 0) {
    path.clear();
    return false;
  }
  fcntl(*fd, F_SETFD, FD_CLOEXEC);
  return true;
}

// A temporary file beside `page` where its folder lets us, else in the
// folder for temporary files.
bool make_temp_near(const std::string& page, const char* kind, std::string& path, int* fd) {
  path = folder_of(page) + ".cobweave-" + kind;
  if (make_temp_file(path, fd))
    return true;
  path = temp_folder() + ".cobweave-" + kind;
  return make_temp_file(path, fd);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)  // nothing written is a failure too, or we would try forever
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `size` bytes from the start of `from` to the start of `to`.
bool copy_bytes(int from, int to, off_t size) {
  static char buffer[1 << 16];
  for (off_t at = 0; at < size;) {
    const std::size_t want =
        static_cast<std::size_t>(size - at < off_t{sizeof buffer} ? size - at : sizeof buffer);
    ssize_t n = pread(from, buffer, want, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    for (ssize_t done = 0; done < n;) {
      ssize_t m = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), at + done);
      if (m < 0 && errno == EINTR)
        continue;
      if (m <= 0)
        return false;
      done += m;
    }
    at += n;
  }
  return true;
}

// Writes `size` bytes of `from` over `to` and cuts `to` to that size.
bool overwrite(int from, int to, off_t size) {
  return copy_bytes(from, to, size) && ftruncate(to, size) == 0;
}

#ifdef __linux__
// The names of the extended attributes of `fd`, each ended by a NUL.  False
// when they cannot be listed; a file system without them has none.
bool attribute_names(int fd, std::vector<char>* names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->resize(static_cast<std::size_t>(size));
    if (size == 0)
      return true;
    size = flistxattr(fd, names->data(), names->size());
    if (size >= 0) {
      names->resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
}

bool attribute_value(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0)
      return false;
    value->resize(static_cast<std::size_t>(size));
    size = fgetxattr(fd, name, value->data(), value->size());
    if (size >= 0) {
      value->resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
}

bool holds_name(const std::vector<char>& names, const char* name) {
  for (std::size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1)
    if (std::strcmp(names.data() + i, name) == 0)
      return true;
  return false;
}

// Gives `to` exactly the extended attributes of `from`: the access control
// list, security labels and the user's own.  False when one cannot be read,
// set or taken away.
bool copy_attributes(int from, int to) {
  std::vector<char> names, own, value, present;
  if (!attribute_names(from, &names) || !attribute_names(to, &own))
    return false;
  for (std::size_t i = 0; i < own.size(); i += std::strlen(own.data() + i) + 1) {
    const char* name = own.data() + i;
    if (!holds_name(names, name) && fremovexattr(to, name) != 0)
      return false;
  }
  for (std::size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1) {
    const char* name = names.data() + i;
    if (!attribute_value(from, name, &value))
      return false;
    if (attribute_value(to, name, &present) && present == value)
      continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0)
      return false;
  }
  return true;
}
#else
// Where extended attributes cannot be looked at, a file is taken to have
// none.
bool copy_attributes(int, int) { return true; }
#endif

// Gives the new file `to` what the old file `from` (status `old`) is besides
// its contents: owner and group, extended attributes, then the mode, set-ID
// bits included, which a change of owner would clear.  False when any of it
// cannot be carried over.
bool carry_over(int from, int to, const struct stat& old) {
  struct stat now;
  if (fstat(to, &now) != 0)
    return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(to, old.st_uid, old.st_gid) != 0)
    return false;
  if (!copy_attributes(from, to) || fchmod(to, old.st_mode & 07777) != 0 || fstat(to, &now) != 0)
    return false;
  // A mode the system would not set as asked (a set-group-ID bit for a
  // group we are not in) counts as one that cannot be carried over.
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Opens `name` for writing as the system opens it for any program that
// writes it, creating a missing file: following links as it does and with
// every check it makes (the protection of links and files in sticky
// folders among them).  `created` tells whether the file was made here.
// Opened for reading too where we may, so that old contents can be kept
// while they are rewritten; but a FIFO for writing only, as a writer must,
// and without waiting for a reader.
int open_for_writing(const char* name, bool* created) {
  constexpr int kFlags = O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(name, O_RDWR | O_EXCL | kFlags, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    // The name is taken, by the file or by a link that may lead nowhere.
    struct stat st;
    const bool missing = stat(name, &st) != 0 && errno == ENOENT;
    fd = ::open(name, O_RDWR | kFlags, 0666);
    if (fd < 0 && errno == EACCES)
      fd = ::open(name, O_WRONLY | kFlags, 0666);
    *created = fd >= 0 && missing;
  }
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    close(fd);
    fd = ::open(name, O_WRONLY | kFlags, 0666);
  }
  if (fd >= 0)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool ReplacementFile::open_target(const std::string& target) {
  struct stat st;
  {
    // A file made here is gone again before any signal can come.
    SignalsHeld held;
    target_fd_ = open_for_writing(target.c_str(), &created_);
    if (target_fd_ < 0 || fstat(target_fd_, &st) != 0)
      return false;
    final_path_ = resolve_links(target);
    struct stat found;
    if (created_ && lstat(final_path_.c_str(), &found) == 0 && same_file(found, st))
      unlink(final_path_.c_str());
    else
      created_ = false;  // made where no name of ours leads: it is the page's file now
  }
  if (!S_ISREG(st.st_mode)) {
    // Nothing of it can be kept aside, and there is nothing to keep.
    fd_ = std::exchange(target_fd_, -1);
    return true;
  }
  return make_temp_near(final_path_, "", temp_path_, &fd_);
}

// On Linux the room is allocated at once, beyond the end of the file, and
// written into as the bytes come; ext4 then spares the reckoning of room it
// does for each page of bytes written, a third of what writing a page costs
// it.  A name written straight to, or a file system that cannot, gets no
// room set aside.  A file system that runs out of room part way may keep
// what it found, so the room is given back whatever the outcome.
void ReplacementFile::reserve(std::uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (!temp_path_.empty() && size > 0 && size <= static_cast<std::uint64_t>(INT64_MAX)) {
    reserved_ = true;
    fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  }
#else
  (void)size;
#endif
}

// Cutting the file to its own size frees the room past its end, which the
// size does not count.  Should that fail, the page is whole all the same
// and only takes more room than it needs, so it goes on.
void ReplacementFile::give_back_room() {
  struct stat st;
  if (fstat(fd_, &st) != 0 || ftruncate(fd_, st.st_size) != 0)
    reserved_ = false;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  return write_all(fd_, data, size);
}

bool ReplacementFile::close_file(int fd) { return close(fd) == 0; }

void ReplacementFile::remove_file(const std::string& path) { unlink(path.c_str()); }

namespace {

// Moves the finished temporary file `from` over `to`.  Where the system can
// swap two names at once, the page takes the old file's name and the old
// file, now under the temporary name, is removed.  The outcome is that of
// rename(), and the name never goes missing; but a rename over an existing
// file makes ext4 start writing the new page to the disk there and then,
// inside the run, which on a page of a hundred megabytes takes longer than
// the rest of the writing.  Swapped, the page is written back in the
// system's own time, as any new file is.
bool move_over(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    unlink(from.c_str());
    return true;
  }
  // No file to swap with, or a file system that cannot swap.
#endif
  return rename(from.c_str(), to.c_str()) == 0;
}

// Writes the finished page `page` into the old file `target` itself, which
// then keeps everything it is.  Its old contents wait in a file of their own
// (beside `near` where its folder lets us, else in the folder for temporary
// files) until the new ones are whole, and are put back if writing them
// fails.  Should even that fail, the file that holds them is left where it
// is, so that nothing is lost.
bool rewrite_in_place(int target, int page, const std::string& near) {
  struct stat old, fresh;
  if (fstat(target, &old) != 0 || fstat(page, &fresh) != 0)
    return false;
  std::string kept;
  int keep = -1;
  if (!make_temp_near(near, "old-", kept, &keep))
    return false;
  bool written = false;
  if (copy_bytes(target, keep, old.st_size)) {
    written = overwrite(page, target, fresh.st_size);
    if (!written && !overwrite(keep, target, old.st_size)) {
      close(keep);
      keep_file_on_signal(kept.c_str());
      return false;
    }
  }
  close(keep);
  unlink(kept.c_str());
  keep_file_on_signal(kept.c_str());
  return written;
}

}  // namespace

bool ReplacementFile::move_into_place() {
  if (temp_path_.empty())
    return true;  // written straight to the target
  struct stat old, temp, found;
  int page = ::open(temp_path_.c_str(), O_RDWR | O_CLOEXEC);
  if (page < 0)
    return false;
  if (created_) {
    // A new page, with what the file made for it had from its folder and
    // the umask: the mode, an inherited access control list.
    if (fstat(target_fd_, &old) == 0)
      carry_over(target_fd_, page, old);
    close(page);
    return rename(temp_path_.c_str(), final_path_.c_str()) == 0;
  }
  // The fast way: the new file, given all the old one is but its contents,
  // moved over the old one's name.  Only where that name still leads to the
  // file the page is for, the file has no other name, and the temporary
  // file stands in the same folder.
  const bool movable =
      fstat(target_fd_, &old) == 0 && fstat(page, &temp) == 0 && old.st_nlink == 1 &&
      temp.st_dev == old.st_dev && folder_of(temp_path_) == folder_of(final_path_) &&
      lstat(final_path_.c_str(), &found) == 0 && same_file(found, old);
  if (movable && carry_over(target_fd_, page, old) && move_over(temp_path_, final_path_)) {
    close(page);
    return true;
  }
  // The slow way, which keeps the file what it is.
  const bool written = rewrite_in_place(target_fd_, page, final_path_);
  close(page);
  if (written)
    unlink(temp_path_.c_str());
  return written;
}
