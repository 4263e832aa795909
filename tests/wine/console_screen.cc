// console_screen FILE: writes what the console of this process shows, from
// its first line to the cursor's, into FILE in UTF-8, each line without its
// trailing blanks and ended by a line feed.  The console cases run it after
// the program in the same console, to see the messages as a user would.
// Status 1 when there is no console or FILE cannot be written.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2)
    return 2;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info))
    return 1;
  std::string shown;
  std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()),
                                     COORD{0, y}, &read))
      return 1;
    while (read > 0 && line[read - 1] == L' ')
      --read;
    if (read > 0) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(read), nullptr,
                                           0, nullptr, nullptr);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(read), bytes.data(), size,
                          nullptr, nullptr);
      shown += bytes;
    }
    shown += '\n';
  }
  std::FILE* file = _wfopen(argv[1], L"wb");
  if (file == nullptr)
    return 1;
  const bool written = std::fwrite(shown.data(), 1, shown.size(), file) == shown.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
