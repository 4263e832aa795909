// ReplacementFile on Windows.
//
// Whether the page may be written is what its read-only attribute and an
// open of the name for writing say: a read-only page, a folder, a name too
// long or a missing folder are refused before any of the page is made.
// The page is made beside the old one and put in its place by ReplaceFile,
// which keeps the old file's attributes, security descriptor, creation time
// and short name (where the system's ReplaceFile drops the attributes, as
// wine's does, they are set again), while the old page is held open so that
// no program may open it without letting it be replaced; a new page is
// moved into place.  A page that has a second hard link once it is written
// is written into the old file itself, as on other systems, its old
// contents kept aside until the new ones are whole.  Where the bytes
// replaced exist nowhere else, they are flushed to the disk before they go
// (FlushFileBuffers): a page that replaces its own link file before it
// takes its place (a move then writes through), and in the old file, the
// kept old bytes before the first one is written over and the page before
// they are removed.  A name that is not a file on a disk (NUL, CON, a
// pipe) is written straight to.  Every name, the page's and those of the
// files made beside it, reaches the system through the wide calls, in the
// form that system_path() gives it, so that no name is limited to what the
// ANSI code page can spell or to MAX_PATH characters.
#include "place/replace_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include "common/file_names/file_names.h"
#include "common/file_names/file_names_win.h"
#include "common/files/file_locks_win.h"
#include "common/messages/messages.h"
#include "common/signals/signals.h"
#include "place/side_names.h"

namespace {

// Every other opener may read, write and remove a file we open by name.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Makes a new file `stem` and a number, opened for reading and writing and
// noted for the signal handlers.  `path` is noted as it stands, so it must
// stay unchanged until it is forgotten again.  -1, and `path` empty, on
// failure.
int make_temp_file(const std::string& stem, std::string& path) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    path = stem + std::to_string(attempt);
    // Shared for deletion, so that a signal handler can remove the file
    // while it is still open: it goes when the process ends.
    HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
        break;
      continue;
    }
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
      remove_named_file(path.c_str());
      break;
    }
  }
  if (fd >= 0 && !remove_file_on_signal(path.c_str())) {
    _close(fd);
    remove_named_file(path.c_str());
    fd = -1;
  }
  if (fd < 0)
    path.clear();
  return fd;
}

std::string temp_stem(const std::string& page, const char* kind) {
  return folder_of(page) + kSideFilePrefix + kind + std::to_string(_getpid()) + "-";
}

// Copies `size` bytes from the start of `from` to the start of `to`, and
// cuts `to` to that size.
bool overwrite(int from, int to, long long size) {
  static char buffer[1 << 16];
  if (_lseeki64(from, 0, SEEK_SET) != 0 || _lseeki64(to, 0, SEEK_SET) != 0)
    return false;
  for (long long done = 0; done < size;) {
    const unsigned want = static_cast<unsigned>(
        size - done < static_cast<long long>(sizeof buffer) ? size - done : sizeof buffer);
    const int n = _read(from, buffer, want);
    if (n <= 0)
      return false;
    for (int written = 0; written < n;) {
      const int m = _write(to, buffer + written, static_cast<unsigned>(n - written));
      if (m <= 0)
        return false;
      written += m;
    }
    done += n;
  }
  return _chsize_s(to, size) == 0;
}

long long size_of(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 ? st.st_size : -1;
}

// Flushes what is written to the file open as `fd` to the disk.
bool flush_to_disk(int fd) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != 0;
}

// The old page `target` opened to be written into, locked exclusively, so
// that it waits for every run that reads it as its link file (which holds
// it locked shared while it does), saying so once, naming it `shown`.
// Only through this descriptor may the file be written while it is locked.
// -1 when it cannot be opened; a file system without locks leaves it
// unlocked.
int open_locked(const std::string& target, const std::string& shown) {
  const int fd = _wopen(system_path(target).c_str(), _O_RDWR | _O_BINARY);
  const HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : nullptr;
  if (fd >= 0 && !lock_whole_file(handle, false, false) && GetLastError() == ERROR_LOCK_VIOLATION) {
    report_waiting_for_page(shown);
    lock_whole_file(handle, false, true);
  }
  return fd;
}

// Closes the file that open_locked() gave, its lock given back first.
bool close_locked(int fd) {
  unlock_whole_file(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  return _close(fd) == 0;
}

// Writes the finished page `page` into the old file `target` itself,
// open as `to` from open_locked(), which this closes; see
// rewrite_in_place() of the POSIX half.  The old bytes are on the disk
// before the first one is written over, and the page before they go.
bool rewrite_in_place(int to, const std::string& target, const std::string& page) {
  const int from = _wopen(system_path(page).c_str(), _O_RDONLY | _O_BINARY);
  std::string kept;
  const int keep =
      to >= 0 && from >= 0 ? make_temp_file(temp_stem(target, kKeptBytesKind), kept) : -1;
  bool written = false, lost = false;
  if (keep >= 0) {
    const long long old_size = size_of(to), new_size = size_of(from);
    if (old_size >= 0 && new_size >= 0 && overwrite(to, keep, old_size) && flush_to_disk(keep)) {
      written = overwrite(from, to, new_size) && flush_to_disk(to);
      lost = !written && !overwrite(keep, to, old_size);
    }
    _close(keep);
    if (!lost)
      remove_named_file(kept.c_str());
    keep_file_on_signal(kept.c_str());
  }
  if (from >= 0)
    _close(from);
  if (to >= 0 && !close_locked(to))
    written = false;
  return written;
}

// Opens `name` as CreateFile does.
HANDLE open_file(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(system_path(name).c_str(), access, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// True when `page` is the link file `source` and has no other name, so
// that the bytes it holds exist nowhere else.
bool is_only_copy(const std::string& page, const FileId& source) {
  HANDLE file = open_file(page, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known && info.nNumberOfLinks == 1 &&
         source.same_as(info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// True when `name` is a file marked read-only.  Windows refuses to write or
// replace one even for an administrator; wine run as root opens it for
// writing and replaces it, so the mark is looked at rather than left to
// the open.
bool marked_read_only(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(system_path(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// True when the file `name` exists and has a hard link besides this name.
bool has_other_links(const std::string& name) {
  HANDLE file = open_file(name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool linked = GetFileInformationByHandle(file, &info) && info.nNumberOfLinks > 1;
  CloseHandle(file);
  return linked;
}

// The old page `name` opened for deletion, and so refused to any program
// that would open it without sharing it for deletion while the handle is
// open: the page is replaced while it is held so.  INVALID_HANDLE_VALUE
// when a program holds it open so already, which no way of putting the
// page in place can get past; null when it cannot be opened so for
// another reason, which leaves it to the replacing to find out.  Wine's
// ReplaceFile would otherwise first make an empty rfXXXX.tmp beside the
// page, and leave it there when it then fails to move the page.
HANDLE hold_for_replacing(const std::string& name) {
  const HANDLE held = open_file(name, DELETE, kShareAll, OPEN_EXISTING);
  if (held != INVALID_HANDLE_VALUE)
    return held;
  return GetLastError() == ERROR_SHARING_VIOLATION ? INVALID_HANDLE_VALUE : nullptr;
}

// The attributes that a page keeps when it is replaced, of those a program
// may set; the archive bit is left as the system sets it for a file just
// written.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the page that has replaced another the attributes of kKeptAttributes
// that the old one had, `old_attributes`.  Windows' ReplaceFile has carried
// them over already; wine's renames the new file over the old one and
// carries none.
void keep_attributes(const std::wstring& page, DWORD old_attributes) {
  const DWORD now = GetFileAttributesW(page.c_str());
  if (old_attributes == INVALID_FILE_ATTRIBUTES || now == INVALID_FILE_ATTRIBUTES ||
      (now & kKeptAttributes) == (old_attributes & kKeptAttributes))
    return;
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_TEMPORARY;
  const DWORD wanted = (now & kSettable & ~kKeptAttributes) | (old_attributes & kKeptAttributes);
  SetFileAttributesW(page.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

// PlatformFiles holds no file on Windows, where every file the page is written
// with is named by its path and nothing needs to be held open between the
// steps: the way the page is put in place is chosen once it is written,
// from what stands under its name then.
struct ReplacementFile::PlatformFiles {
  // The page is to take the place of its own link file, and was flushed.
  bool only_copy = false;
  // The old page, where it is to be written into, once its turn has come:
  // opened and locked by open_locked(), else -1.
  int locked_page = -1;
};

void ReplacementFile::PlatformFilesDeleter::operator()(PlatformFiles* files) const { delete files; }

ReplacementFile::ReplacementFile() : platform_(new PlatformFiles) {}

bool ReplacementFile::open_target(const std::string& target) {
  final_path_ = target;
  if (marked_read_only(target))
    return false;
  HANDLE file = open_file(target, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
      return false;
    file = open_file(target, GENERIC_WRITE, kShareAll, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE)
      return false;
    // Made only to learn that it may be; the page is moved in its place.
    CloseHandle(file);
    created_ = true;
    {
      SignalsHeld held;
      remove_named_file(final_path_.c_str());
    }
    fd_ = make_temp_file(temp_stem(final_path_, ""), temp_path_);
    return fd_ >= 0;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd_ < 0)
      CloseHandle(file);
    return fd_ >= 0;
  }
  CloseHandle(file);
  fd_ = make_temp_file(temp_stem(final_path_, ""), temp_path_);
  return fd_ >= 0;
}

// Windows finds room for a file as it grows well enough.
void ReplacementFile::reserve(std::uint64_t) {}

void ReplacementFile::give_back_room() {}

void ReplacementFile::close_platform_files() {
  if (platform_->locked_page >= 0)
    close_locked(std::exchange(platform_->locked_page, -1));
}

bool ReplacementFile::close_file(int fd) { return _close(fd) == 0; }

// A run waits here, with signals free, only to write its page into an old
// file (one with a second link) that other runs read as their link file.
// A page that is to take the place of its own link file is flushed to the
// disk here, while it is still open; one written into the old file is
// flushed there.
bool ReplacementFile::wait_for_turn() {
  if (fd_ < 0 || temp_path_.empty())
    return true;  // flushed already, or written straight to the target
  PlatformFiles& p = *platform_;
  if (!created_ && p.locked_page < 0 && has_other_links(final_path_))
    p.locked_page = open_locked(final_path_, shown_name_);
  p.only_copy = !created_ && is_only_copy(final_path_, source_);
  return !p.only_copy || flush_to_disk(fd_);
}

void ReplacementFile::remove_file(const std::string& path) { remove_named_file(path.c_str()); }

bool ReplacementFile::move_into_place() {
  if (temp_path_.empty())
    return true;  // written straight to the target
  // Marked read-only by another program during the run.
  if (marked_read_only(final_path_))
    return false;
  // A page with another hard link is written into the old file itself, so
  // that every name of it leads to the new page; any other is moved.
  PlatformFiles& p = *platform_;
  if (has_other_links(final_path_)) {
    const int to = p.locked_page >= 0 ? std::exchange(p.locked_page, -1)
                                      : open_locked(final_path_, shown_name_);
    if (!rewrite_in_place(to, final_path_, temp_path_))
      return false;
    remove_named_file(temp_path_.c_str());
    return true;
  }
  if (p.locked_page >= 0)
    close_locked(std::exchange(p.locked_page, -1));
  // ReplaceFileW is given full paths: wine's refuses a relative name.
  const std::wstring page = full_system_path(final_path_), temp = full_system_path(temp_path_);
  if (!created_) {
    const HANDLE guard = hold_for_replacing(final_path_);
    if (guard == INVALID_HANDLE_VALUE)
      return false;
    const DWORD old_attributes = GetFileAttributesW(page.c_str());
    const bool replaced = ReplaceFileW(page.c_str(), temp.c_str(), nullptr,
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (guard != nullptr)
      CloseHandle(guard);
    if (replaced) {
      keep_attributes(page, old_attributes);
      return true;
    }
  }
  // A new page, or an old one that cannot be replaced that way; the only
  // copy of a link file is not given up before its name leads to the page.
  const DWORD how = MOVEFILE_REPLACE_EXISTING | (p.only_copy ? MOVEFILE_WRITE_THROUGH : 0);
  return MoveFileExW(temp.c_str(), page.c_str(), how) != 0;
}
