// Byte-range locks over the whole of a file, on Windows: the one way the
// hold on a link file and the rewriting of a page in place lock a file.
#ifndef COBWEAVE_FILE_LOCKS_WIN_H_
#define COBWEAVE_FILE_LOCKS_WIN_H_

#include <windows.h>

// Locks the file `handle` from its start to the farthest offset there is,
// shared with other shared holders where `shared`, else exclusively,
// waiting for it where `wait`.  False when it is not locked; GetLastError()
// then says ERROR_LOCK_VIOLATION where another holder has it.
bool lock_whole_file(HANDLE handle, bool shared, bool wait);

// Gives back what lock_whole_file() took on `handle`.
void unlock_whole_file(HANDLE handle);

#endif  // COBWEAVE_FILE_LOCKS_WIN_H_
