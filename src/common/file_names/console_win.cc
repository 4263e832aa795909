// Messages on a Windows console, in UTF-16.
#include "common/file_names/console_win.h"

#include <io.h>

#include <cstdio>

#include "common/file_names/wtf8.h"

HANDLE standard_error_handle() noexcept {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
}

bool standard_error_is_console() noexcept {
  DWORD mode;
  return GetConsoleMode(standard_error_handle(), &mode) != 0;
}

std::size_t console_units(std::string_view text, std::size_t& at, wchar_t* out,
                          std::size_t room) noexcept {
  std::size_t units = 0;
  // The loop stops while a whole character might still not fit, so a unit can stay free at the end
  // of `out`; `units` never passes `room`, which keeps the unsigned subtraction from wrapping.
  while (at < text.size() && room - units >= kMostUtf16Units) {
    char32_t c;
    if (read_code_point(text, at, c)) {
      units += utf16_units(c, out + units);
    } else {
      wchar_t unit;
      // Whatever does not convert to exactly one unit becomes U+FFFD, so a bad byte still takes
      // one place and the loop moves on.
      if (MultiByteToWideChar(CP_ACP, 0, &text[at], 1, &unit, 1) != 1)
        unit = L'\uFFFD';
      out[units++] = unit;
      ++at;
    }
  }
  return units;
}

bool write_console(HANDLE console, std::string_view text) noexcept {
  wchar_t buffer[256];
  // console_units moves `at`, so long text goes out in buffer-sized pieces.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t units = console_units(text, at, buffer, sizeof buffer / sizeof buffer[0]);
    for (std::size_t done = 0; done < units;) {
      DWORD written = 0;
      // A call may take only part of the units, so the rest is offered again; success with nothing
      // written counts as failure, or this loop would never end.
      if (!WriteConsoleW(console, buffer + done, static_cast<DWORD>(units - done), &written,
                         nullptr) ||
          written == 0)
        return false;
      done += written;
    }
  }
  return true;
}
