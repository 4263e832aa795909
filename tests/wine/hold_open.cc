// hold_open FILE READY: opens FILE for reading as another program may, with
// others let read and write it but not remove or rename it, makes the file
// READY to say it holds it, and keeps it open until its standard input
// ends.  The Windows cases run the program while it holds the page.
// Status 1 when FILE cannot be opened or READY made.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3)
    return 2;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE)
    return 1;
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
