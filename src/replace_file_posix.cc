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
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include "file_names.h"
#include "messages.h"
#include "signals.h"

namespace {

// The folder part of `path`, with its trailing separator ("" for none).
std::string folder_of(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '/')
    --i;
  return path.substr(0, i);
}

// The last part of `path`: its name in its folder.
std::string name_in_folder(const std::string& path) { return path.substr(folder_of(path).size()); }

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

// Opens the folder `folder` ("" for the working folder) to make, move and
// remove files in by name, whatever becomes of its path.  -1 on failure.
int open_folder(const std::string& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
#ifdef O_PATH
  return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// Six characters for a temporary file's name, which differ from call to
// call and from process to process.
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

// Makes a temporary file named `path` and six random characters in the open
// folder `folder`, whose path `path` begins with, noted for the signal
// handlers before any signal can come.  `path` is noted as it stands, so it
// must stay unchanged until it is forgotten again.  False, and `path` empty,
// on failure.
bool make_temp_file(int folder, std::string& path, int* fd) {
  const std::string stem = path;
  SignalsHeld held;
  *fd = -1;
  for (int tries = 0; tries < 100 && *fd < 0; ++tries) {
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

// A temporary file beside `page`, in its open folder `page_folder`, where
// that folder lets us, else in the folder for temporary files.  `*folder` is
// then the folder it stands in: `page_folder`, or one opened here for the
// caller to close.
bool make_temp_near(int page_folder, const std::string& page, const char* kind,
                    std::string& path, int* fd, int* folder) {
  path = folder_of(page) + ".cobweave-" + kind;
  if (make_temp_file(page_folder, path, fd)) {
    *folder = page_folder;
    return true;
  }
  const std::string other = temp_folder();
  const int other_fd = open_folder(other);
  if (other_fd < 0)
    return false;
  path = other + ".cobweave-" + kind;
  if (make_temp_file(other_fd, path, fd)) {
    *folder = other_fd;
    return true;
  }
  close(other_fd);
  return false;
}

// Removes the temporary file `path` from the open folder `folder`; a file
// that cannot be removed is named to the user rather than left in silence.
void remove_temp_file(int folder, const std::string& path) {
  if (unlinkat(folder, name_in_folder(path).c_str(), 0) != 0 && errno != ENOENT)
    report_temp_file_left(name_in_messages(path));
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
// `name` is taken in the folder `at` (AT_FDCWD for the working folder).
int open_for_writing(int at, const char* name, bool* created) {
  constexpr int kFlags = O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(at, name, O_RDWR | O_EXCL | kFlags, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    // The name is taken, by the file or by a link that may lead nowhere.
    struct stat st;
    const bool missing = fstatat(at, name, &st, 0) != 0 && errno == ENOENT;
    fd = openat(at, name, O_RDWR | kFlags, 0666);
    if (fd < 0 && errno == EACCES)
      fd = openat(at, name, O_WRONLY | kFlags, 0666);
    *created = fd >= 0 && missing;
  }
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    close(fd);
    fd = openat(at, name, O_WRONLY | kFlags, 0666);
  }
  if (fd >= 0)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Where `created`, `fd` was made for the name `name` in `folder`, which is
// taken away again at once, so that no empty page stands there; unless the
// file made is where no name of ours leads, which makes it the page's file.
// Gives whether the name was taken away.
bool take_away_made_file(int folder, const std::string& name, int fd, bool created) {
  struct stat st, found;
  if (!created || fstat(fd, &st) != 0 ||
      fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(found, st))
    return false;
  unlinkat(folder, name.c_str(), 0);
  return true;
}

// Opens the page's name `name` in `folder` again, for the file that another
// run has put there since, as open_target() opened it first; it replaces
// `*target` (and what was locked on it).  False when it can no longer be
// opened, or it is no longer a regular file.
bool reopen_target(int folder, const std::string& name, int* target, bool* created) {
  SignalsHeld held;
  int fd = open_for_writing(folder, name.c_str(), created);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    if (*created)
      unlinkat(folder, name.c_str(), 0);
    close(fd);
    fd = -1;
  }
  if (fd < 0)
    return false;
  *created = take_away_made_file(folder, name, fd, *created);
  close(std::exchange(*target, fd));
  return true;
}

// Lets the system have back the memory that caches the file `fd`, piece
// by piece, in each piece where at most a quarter of it is still to be
// written to the disk: the system writes that part out first, which is of
// no use for a file that is about to go.  A file written a while ago is on
// the disk from its start on, up to where the system has got to, so the
// pieces before that go and the rest stays; a file just written, all of
// whose cache is still to be written, keeps it all.  Linux tells what of a
// file's cache is still to be written (cachestat, from Linux 6.5; the C
// library need not know it yet).  Elsewhere nothing is let go.
void let_go_of_cache(int fd) {
#if defined(__linux__) && defined(POSIX_FADV_DONTNEED)
#if defined(__NR_cachestat)
  constexpr long kCachestat = __NR_cachestat;
#elif (defined(__x86_64__) && !defined(__ILP32__)) || defined(__i386__) || defined(__aarch64__)
  constexpr long kCachestat = 451;
#else
  constexpr long kCachestat = -1;
#endif
  constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
  struct Range {
    std::uint64_t offset, length;
  };
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  };
  struct stat st;
  if (kCachestat < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    Range range = {at, kPiece};
    Counts counts = {};
    if (syscall(kCachestat, fd, &range, &counts, 0) != 0)
      return;
    if (counts.cached > 0 && counts.dirty + counts.writeback <= counts.cached / 4)
      posix_fadvise(fd, static_cast<off_t>(at), static_cast<off_t>(kPiece), POSIX_FADV_DONTNEED);
  }
#else
  (void)fd;
#endif
}

// Waits until no other run is putting a page in the file `fd`.  A lock the
// file system does not offer is gone without: the run goes on alone.
void take_turn(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

// PageHold is what the POSIX half of ReplacementFile keeps open while the
// page is written, and only it reads.  POSIX lets a file be named by the
// folder it stands in, so the folders are held open and every file made
// there is moved and removed there, wherever the folder goes; and runs
// that write one page take turns by a lock on the page's own file, which
// is held open for it.
struct ReplacementFile::PageHold {
  int target_fd = -1;       // the file the page lands in, locked while it is put there
  int folder_fd = -1;       // the page's folder
  std::string page_name;    // the page's name in that folder
  int temp_folder_fd = -1;  // the temporary file's folder: folder_fd, or another one
  bool reserved = false;    // room is set aside past what is written
};

void ReplacementFile::PageHoldDeleter::operator()(PageHold* hold) const { delete hold; }

ReplacementFile::ReplacementFile() : hold_(new PageHold) {}

bool ReplacementFile::open_target(const std::string& target) {
  struct stat st;
  {
    // A file made here is gone again before any signal can come.
    SignalsHeld held;
    hold_->target_fd = open_for_writing(AT_FDCWD, target.c_str(), &created_);
    if (hold_->target_fd < 0 || fstat(hold_->target_fd, &st) != 0)
      return false;
    final_path_ = resolve_links(target);
    hold_->page_name = name_in_folder(final_path_);
    hold_->folder_fd = open_folder(folder_of(final_path_));
    if (hold_->folder_fd < 0) {
      if (created_)
        unlink(final_path_.c_str());
      return false;
    }
    created_ = take_away_made_file(hold_->folder_fd, hold_->page_name, hold_->target_fd, created_);
  }
  if (!S_ISREG(st.st_mode)) {
    // Nothing of it can be kept aside, and there is nothing to keep.
    fd_ = std::exchange(hold_->target_fd, -1);
    return true;
  }
  return make_temp_near(hold_->folder_fd, final_path_, "", temp_path_, &fd_, &hold_->temp_folder_fd);
}

// Runs that put a page in the same file take turns at it, from the moment
// one of them chooses how to put it there until the page is whole: each
// holds a lock on the file itself.  A run that gets its turn only once
// another has moved a new file under the name goes on with that file, and
// one whose page is new goes on with the file another run has put there
// meanwhile.
bool ReplacementFile::wait_for_turn() {
  if (temp_path_.empty())
    return true;  // written straight to the target
  for (int round = 0; round < 100; ++round) {
    struct stat held = {}, found;
    if (created_) {
      if (fstatat(hold_->folder_fd, hold_->page_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT)
        return true;  // still no file there
    } else {
      take_turn(hold_->target_fd);
      if (fstat(hold_->target_fd, &held) != 0)
        return false;
      if (fstatat(hold_->folder_fd, hold_->page_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
          same_file(found, held))
        return true;
    }
    if (!reopen_target(hold_->folder_fd, hold_->page_name, &hold_->target_fd, &created_))
      return false;
    struct stat now;
    if (!created_ && held.st_nlink > 0 && fstat(hold_->target_fd, &now) == 0 && same_file(now, held)) {
      // The same file, which the name leads to through a link: nobody
      // moved another one there.
      take_turn(hold_->target_fd);
      return true;
    }
  }
  return true;
}

// On Linux the room is allocated at once, beyond the end of the file, and
// written into as the bytes come; ext4 then spares the reckoning of room it
// does for each page of bytes written, a third of what writing a page costs
// it.  A name written straight to, or a file system that cannot, gets no
// room set aside.  A file system that runs out of room part way may keep
// what it found, so the room is given back whatever the outcome.
//
// The memory that caches the old page is let go of first, in the pieces
// of it that are on the disk.  The new page needs as much, and the old
// page's cache is worth nothing once the new one is in place; memory given
// back a moment ago is what the system hands out cheapest, where a virtual
// machine's host takes back memory left free for a few seconds and gives
// it again dearly (bench/README.md).  Only the cache goes: the old page's
// bytes stay as they are.
void ReplacementFile::reserve(std::uint64_t size) {
  if (!created_ && !temp_path_.empty())
    let_go_of_cache(hold_->target_fd);
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (!temp_path_.empty() && size > 0 && size <= static_cast<std::uint64_t>(INT64_MAX)) {
    hold_->reserved = true;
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
  if (!hold_->reserved)
    return;
  struct stat st;
  if (fstat(fd_, &st) != 0 || ftruncate(fd_, st.st_size) != 0)
    hold_->reserved = false;
}

void ReplacementFile::let_go() {
  if (hold_->target_fd >= 0)
    close_file(hold_->target_fd);
  if (hold_->temp_folder_fd >= 0 && hold_->temp_folder_fd != hold_->folder_fd)
    close_file(hold_->temp_folder_fd);
  if (hold_->folder_fd >= 0)
    close_file(hold_->folder_fd);
  *hold_ = PageHold();
}

bool ReplacementFile::close_file(int fd) { return close(fd) == 0; }

void ReplacementFile::remove_file(const std::string& path) {
  remove_temp_file(hold_->temp_folder_fd, path);
}

namespace {

// Moves the finished temporary file `from` in the open folder `folder` over
// the file `to` there.  Where the system can swap two names at once, the
// page takes the old file's name and the old file, now under the temporary
// name, is removed.  The outcome is that of rename(), and the name never
// goes missing; but a rename over an existing file makes ext4 start writing
// the new page to the disk there and then, inside the run, which on a page
// of a hundred megabytes takes longer than the rest of the writing.
// Swapped, the page is written back in the system's own time, as any new
// file is.
bool move_over(int folder, const std::string& from, const std::string& to) {
  const std::string name = name_in_folder(from);
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(folder, name.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) {
    remove_temp_file(folder, from);
    return true;
  }
  // No file to swap with, or a file system that cannot swap.
#endif
  return renameat(folder, name.c_str(), folder, to.c_str()) == 0;
}

// Moves the finished temporary file `from` in the open folder `from_folder`
// to the name `to` in `to_folder`, where no file stands.  False, with errno
// EEXIST, where one has come since.
bool move_new(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  const std::string name = name_in_folder(from);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(from_folder, name.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // A file system that cannot tell; the name was free a moment ago.
#endif
  return renameat(from_folder, name.c_str(), to_folder, to.c_str()) == 0;
}

// Writing a file clears its set-ID bits where the writer may not set them
// itself; its owner may, and puts back those of `old`.
void keep_set_id_bits(int fd, const struct stat& old) {
  struct stat now;
  if ((old.st_mode & (S_ISUID | S_ISGID)) != 0 && fstat(fd, &now) == 0 &&
      (now.st_mode & 07777) != (old.st_mode & 07777) && now.st_uid == geteuid())
    fchmod(fd, old.st_mode & 07777);
}

// Writes the finished page `page` into the old file `target` itself, which
// then keeps everything it is.  Its old contents wait in a file of their own
// (beside `near`, in its open folder `folder`, where that folder lets us,
// else in the folder for temporary files) until the new ones are whole, and
// are put back if writing them fails.  From the first byte written over
// them, that file may hold their only whole copy, so no signal removes it:
// it goes only once the target is whole again.  Should even putting them
// back fail, it is left where it is, and the user told where.
bool rewrite_in_place(int target, int page, int folder, const std::string& near) {
  struct stat old, fresh;
  if (fstat(target, &old) != 0 || fstat(page, &fresh) != 0)
    return false;
  std::string kept;
  int keep = -1, keep_folder = -1;
  if (!make_temp_near(folder, near, "old-", kept, &keep, &keep_folder))
    return false;
  bool written = false, whole = true;
  if (copy_bytes(target, keep, old.st_size)) {
    keep_file_on_signal(kept.c_str());
    written = overwrite(page, target, fresh.st_size);
    whole = written || overwrite(keep, target, old.st_size);
    keep_set_id_bits(target, old);
  }
  close(keep);
  if (whole)
    remove_temp_file(keep_folder, kept);
  else
    report_old_contents_kept(name_in_messages(near), name_in_messages(kept));
  keep_file_on_signal(kept.c_str());
  if (keep_folder != folder)
    close(keep_folder);
  return written;
}

}  // namespace

bool ReplacementFile::move_into_place() {
  if (temp_path_.empty())
    return true;  // written straight to the target
  int page = openat(hold_->temp_folder_fd, name_in_folder(temp_path_).c_str(), O_RDWR | O_CLOEXEC);
  if (page < 0)
    return false;
  struct stat old, temp, found;
  for (int round = 0; created_; ++round) {
    // A new page, with what the file made for it had from its folder and
    // the umask: the mode, an inherited access control list.  Should
    // another run have put a page there meanwhile, this one replaces it as
    // it would any old page.
    if (fstat(hold_->target_fd, &old) == 0)
      carry_over(hold_->target_fd, page, old);
    if (move_new(hold_->temp_folder_fd, temp_path_, hold_->folder_fd, hold_->page_name)) {
      close(page);
      return true;
    }
    if (errno != EEXIST || round == 10 ||
        !reopen_target(hold_->folder_fd, hold_->page_name, &hold_->target_fd, &created_) || !wait_for_turn()) {
      close(page);
      return false;
    }
  }
  // The fast way: the new file, given all the old one is but its contents,
  // moved over the old one's name.  Only where that name still leads to the
  // file the page is for, the file has no other name, and the temporary
  // file stands in the same folder.
  const bool movable =
      fstat(hold_->target_fd, &old) == 0 && fstat(page, &temp) == 0 && old.st_nlink == 1 &&
      temp.st_dev == old.st_dev && hold_->temp_folder_fd == hold_->folder_fd &&
      fstatat(hold_->folder_fd, hold_->page_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(found, old);
  if (movable && carry_over(hold_->target_fd, page, old) &&
      move_over(hold_->folder_fd, temp_path_, hold_->page_name)) {
    close(page);
    return true;
  }
  // The slow way, which keeps the file what it is.
  const bool written = rewrite_in_place(hold_->target_fd, page, hold_->folder_fd, final_path_);
  close(page);
  if (written)
    remove_file(temp_path_);
  return written;
}
