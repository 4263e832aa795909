// hold_open FILE READY [shared|exclusive]: opens FILE for reading as
// another program may, with others let read and write it but not remove or
// rename it, locks the whole of it where a lock is named (as a run of
// cobweave that reads it as its link file, or writes its page into it,
// does), makes the file READY to say it holds it, and keeps it open until
// its standard input ends.  The Windows cases run the program while it
// holds the page or the link file.  Status 1 when FILE cannot be opened or
// locked or READY made.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4)
    return 2;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE)
    return 1;
  if (argc == 4) {
    OVERLAPPED from_start = {};
    const DWORD how = std::wcscmp(argv[3], L"exclusive") == 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!LockFileEx(held, how | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start))
      return 1;
  }
  HANDLE ready =
      CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE)
    return 1;
  CloseHandle(ready);
  while (std::getchar() != EOF) {
  }
  CloseHandle(held);
  return 0;
}
