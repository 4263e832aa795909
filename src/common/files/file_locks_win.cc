// Byte-range locks over the whole of a file on Windows.
#include "common/files/file_locks_win.h"

bool lock_whole_file(HANDLE handle, bool shared, bool wait) {
  OVERLAPPED from_start = {};
  const DWORD flags =
      (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &from_start) != 0;
}

void unlock_whole_file(HANDLE handle) {
  OVERLAPPED from_start = {};
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &from_start);
}
