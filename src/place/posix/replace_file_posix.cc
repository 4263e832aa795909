// ReplacementFile on POSIX systems: opening the page, waiting for the turn
// at it and choosing the way it goes in place.  The ways themselves are in
// move_over_posix.cc and write_into_posix.cc, the turn in page_turn_posix.cc.
#include "place/replace_file.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/signals/signals.h"
#include "common/system/system_offers.h"
#include "place/posix/file_identity_posix.h"
#include "place/posix/move_over_posix.h"
#include "place/posix/page_turn_posix.h"
#include "place/posix/temp_files_posix.h"
#include "place/posix/write_into_posix.h"

namespace {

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

// True when nothing stands under the name `name` in `folder`.
bool name_is_free(int folder, const std::string& name) {
  struct stat found;
  return fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// True when the name `name` in `folder` is that of the file of status `file`.
bool name_leads_to(int folder, const std::string& name, const struct stat& file) {
  struct stat found;
  return fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && same_file(found, file);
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
// whose cache is still to be written, keeps it all.  Where the system
// cannot tell what is still to be written, nothing is let go.
void drop_cache_already_on_disk(int fd) {
#ifdef POSIX_FADV_DONTNEED
  constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    FileCacheCounts counts;
    if (!count_file_cache(fd, at, kPiece, &counts))
      return;
    if (counts.cached > 0 && counts.to_write <= counts.cached / 4)
      posix_fadvise(fd, static_cast<off_t>(at), static_cast<off_t>(kPiece), POSIX_FADV_DONTNEED);
  }
#else
  (void)fd;
#endif
}

// True when the file of status `old` is the link file `source`, whose bytes
// the page then replaces although they exist nowhere else.
bool is_source(const FileId& source, const struct stat& old) {
  return source.same_as(static_cast<std::uint64_t>(old.st_dev),
                        static_cast<std::uint64_t>(old.st_ino));
}

// Flushes the finished page `name` in the open folder `folder` to the disk
// where it is to be moved over its own link file `source` (the file of
// status `old`, which has no other name): with signals free, before its
// place is taken.  One written into the old file is flushed there.  False
// when the flush fails.
bool flush_if_only_copy(int folder, const std::string& name, const FileId& source,
                        const struct stat& old) {
  if (old.st_nlink != 1 || !is_source(source, old))
    return true;
  const int page = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  const bool flushed = page >= 0 && flush_bytes(page);
  if (page >= 0)
    close(page);
  return flushed;
}

}  // namespace

// PlatformFiles is what the POSIX half of ReplacementFile keeps open while
// the page is written, and only it reads.  POSIX lets a file be named by the
// folder it stands in, so the folders are held open and every file made
// there is moved and removed there, wherever the folder goes; and runs
// that write one page take turns at the page's own file, which is held
// open for it.
struct ReplacementFile::PlatformFiles {
  int target_fd = -1;       // the file the page lands in, locked while it is put there
  int folder_fd = -1;       // the page's folder
  std::string page_name;    // the page's name in that folder
  int temp_folder_fd = -1;  // the temporary file's folder: folder_fd, or another one
  bool reserved = false;    // room is set aside past what is written
  PageTurn turn;            // this run's turn at the page

  // The two ways the finished page `page`, the temporary file at
  // `temp_path`, goes in place: for a page that is new, and for one that
  // replaces an old file.
  bool place_new_page(int page, const std::string& temp_path, bool* created, bool* turn_lost);
  bool place_over_old_page(int page, const std::string& temp_path, const FileId& source,
                           const std::string& final_path);
};

void ReplacementFile::PlatformFilesDeleter::operator()(PlatformFiles* files) const { delete files; }

ReplacementFile::ReplacementFile() : platform_(new PlatformFiles) {}

bool ReplacementFile::open_target(const std::string& target) {
  PlatformFiles& p = *platform_;
  struct stat st;
  {
    // A file made here is gone again before any signal can come.
    SignalsHeld held;
    p.target_fd = open_for_writing(AT_FDCWD, target.c_str(), &created_);
    if (p.target_fd < 0 || fstat(p.target_fd, &st) != 0)
      return false;
    final_path_ = resolve_links(target);
    p.page_name = name_in_folder(final_path_);
    p.folder_fd = open_folder(folder_of(final_path_));
    if (p.folder_fd < 0) {
      if (created_)
        unlink(final_path_.c_str());
      return false;
    }
    created_ = take_away_made_file(p.folder_fd, p.page_name, p.target_fd, created_);
  }
  if (!S_ISREG(st.st_mode)) {
    // Nothing of it can be kept aside, and there is nothing to keep.
    fd_ = std::exchange(p.target_fd, -1);
    return true;
  }
  return make_temp_near(p.folder_fd, final_path_, "", temp_path_, &fd_, &p.temp_folder_fd);
}

// Runs that put a page in the same file take turns at it, from the moment
// one of them chooses how to put it there until the page is whole.  A run
// that gets its turn only once another has moved a new file under the name
// goes on with that file, and one whose page is new goes on with the file
// another run has put there meanwhile.
bool ReplacementFile::wait_for_turn() {
  if (temp_path_.empty())
    return true;  // written straight to the target
  PlatformFiles& p = *platform_;
  const auto flushed_for = [&](const struct stat& page) {
    return flush_if_only_copy(p.temp_folder_fd, name_in_folder(temp_path_), source_, page);
  };
  for (int round = 0; round < kTurnRoundsUntilWriteError; ++round) {
    if (created_ && name_is_free(p.folder_fd, p.page_name))
      return true;  // still no file there
    // The file this run had its turn at, where it had one.
    std::optional<struct stat> had_turn_at;
    if (!created_) {
      struct stat held;
      if (!p.turn.take(p.target_fd, p.folder_fd, final_path_, shown_name_) ||
          fstat(p.target_fd, &held) != 0)
        return false;
      if (name_leads_to(p.folder_fd, p.page_name, held))
        return flushed_for(held);
      had_turn_at = held;
    }
    // Another file stands under the name now: the turn is at that one.
    if (!reopen_target(p.folder_fd, p.page_name, &p.target_fd, &created_))
      return false;
    struct stat now;
    if (had_turn_at && !created_ && fstat(p.target_fd, &now) == 0 && same_file(now, *had_turn_at))
      // The same file, which the name leads to through a link: nobody
      // moved another one there.
      return p.turn.take(p.target_fd, p.folder_fd, final_path_, shown_name_) && flushed_for(now);
  }
  return false;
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
    drop_cache_already_on_disk(platform_->target_fd);
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (!temp_path_.empty() && size > 0 && size <= static_cast<std::uint64_t>(INT64_MAX)) {
    platform_->reserved = true;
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
  if (!platform_->reserved)
    return;
  struct stat st;
  if (fstat(fd_, &st) != 0 || ftruncate(fd_, st.st_size) != 0)
    platform_->reserved = false;
}

void ReplacementFile::close_platform_files() {
  PlatformFiles& p = *platform_;
  p.turn.give_back();
  if (p.target_fd >= 0)
    close_file(std::exchange(p.target_fd, -1));
  if (p.temp_folder_fd >= 0 && p.temp_folder_fd != p.folder_fd)
    close_file(p.temp_folder_fd);
  p.temp_folder_fd = -1;
  if (p.folder_fd >= 0)
    close_file(std::exchange(p.folder_fd, -1));
  p.page_name.clear();
  p.reserved = false;
}

bool ReplacementFile::close_file(int fd) { return close(fd) == 0; }

void ReplacementFile::remove_file(const std::string& path) {
  remove_temp_file(platform_->temp_folder_fd, path);
}

bool ReplacementFile::move_into_place() {
  if (temp_path_.empty())
    return true;  // written straight to the target
  PlatformFiles& p = *platform_;
  const int page = openat(p.temp_folder_fd, name_in_folder(temp_path_).c_str(), O_RDWR | O_CLOEXEC);
  if (page < 0)
    return false;
  const bool placed = created_ ? p.place_new_page(page, temp_path_, &created_, &turn_lost_)
                               : p.place_over_old_page(page, temp_path_, source_, final_path_);
  close(page);
  return placed;
}

// A new page, with what the file made for it had from its folder and the
// umask: the mode, an inherited access control list.  Should another run
// have put a page there meanwhile, this one waits for its turn at that one
// and replaces it as it would any old page (`*turn_lost`).
bool ReplacementFile::PlatformFiles::place_new_page(int page, const std::string& temp_path,
                                                    bool* created, bool* turn_lost) {
  struct stat made;
  if (fstat(target_fd, &made) == 0)
    give_old_identity(target_fd, page, made);
  if (move_new(temp_folder_fd, temp_path, folder_fd, page_name))
    return true;
  *turn_lost = errno == EEXIST && reopen_target(folder_fd, page_name, &target_fd, created);
  return false;
}

// The fast way: the new file, given all the old one is but its contents,
// moved over the old one's name.  Only where that name still leads to the
// file the page is for, the file has no other name, and the temporary file
// stands in the same folder.  Else the slow way, which keeps the file what
// it is.  A page that replaces its own link file was flushed to the disk
// when its turn came, and its name is once it has taken the link file's
// place.
bool ReplacementFile::PlatformFiles::place_over_old_page(int page, const std::string& temp_path,
                                                         const FileId& source,
                                                         const std::string& final_path) {
  struct stat old, temp;
  if (fstat(target_fd, &old) != 0 || fstat(page, &temp) != 0)
    return false;
  const bool movable = old.st_nlink == 1 && temp.st_dev == old.st_dev &&
                       temp_folder_fd == folder_fd && name_leads_to(folder_fd, page_name, old);
  const bool only_copy = is_source(source, old);  // looked at while the name leads to it
  if (movable && give_old_identity(target_fd, page, old) &&
      move_over(folder_fd, temp_path, page_name))
    return !only_copy || flush_folder(folder_fd, page);
  const bool written = rewrite_in_place(target_fd, page, folder_fd, final_path);
  if (written)
    remove_temp_file(temp_folder_fd, temp_path);
  return written;
}
