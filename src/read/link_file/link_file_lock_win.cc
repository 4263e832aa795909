// The hold on the link file on Windows: a shared byte-range lock over the
// whole of any file's length (LockFileEx), which a run that writes a page
// into the old file waits to lock exclusively.
#include <windows.h>

#include <io.h>

#include "common/files/file_locks_win.h"
#include "common/messages/messages.h"
#include "read/link_file/link_file_lock.h"

// The lock is taken on a handle of our own to the same open file, so that
// it lasts past the stream's close.
void LinkFileLock::take(std::FILE* file, const std::string& shown) {
  let_go();
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  HANDLE own = nullptr;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return;
  file_ = reinterpret_cast<std::intptr_t>(own);
  if (lock_whole_file(own, true, false)) {
    locked_ = true;
    return;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION) {
    report_waiting_for_page(shown);
    locked_ = lock_whole_file(own, true, true);
  }
  if (!locked_)
    look(seen_);
}

bool LinkFileLock::look(std::uint64_t (&seen)[kSeen]) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file_), &info))
    return false;
  seen[0] = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  seen[1] = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
            info.ftLastWriteTime.dwLowDateTime;
  seen[2] = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  seen[3] = info.dwVolumeSerialNumber;
  return true;
}

void LinkFileLock::let_go() {
  if (file_ == kNoFile)
    return;
  const HANDLE own = reinterpret_cast<HANDLE>(std::exchange(file_, kNoFile));
  if (locked_)
    unlock_whole_file(own);
  CloseHandle(own);
  locked_ = false;
}
