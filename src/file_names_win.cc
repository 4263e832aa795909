// File names on Windows: UTF-16, carried as WTF-8 and shown in the ANSI code
// page, or as carried on a console, which is written in UTF-16.
#include "file_names.h"

#include <windows.h>

#include <new>

#include "console_win.h"
#include "file_names_win.h"

// The words reach the program through the start-up code's own splitting,
// and neither `argv` nor the wide words are expanded as wildcards.
int _dowildcard = 0;

namespace {

// What the C run-time library's start-up code passes to __wgetmainargs; it
// sets the heap's new-handler mode from it.
struct StartupInfo {
  int new_mode;
};

}  // namespace

// The C run-time library's own splitting of the command line into wide
// words, which its start-up code calls for a program whose entry point is
// wmain, with the same rules as for `argv`.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                      int expand_wildcards, StartupInfo* startup);

namespace {

// Appends the code point `c` (a lone surrogate included) in WTF-8.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `text` read in the code page `code_page`.
std::wstring from_code_page(UINT code_page, std::string_view text) {
  if (text.empty())
    return std::wstring();
  const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wstring::traits_type::length(prefix), prefix) == 0;
}

}  // namespace

bool read_code_point(std::string_view text, std::size_t& at, char32_t& c) noexcept {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t least;
  if (lead < 0x80) {
    c = lead;
    ++at;
    return true;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2, least = 0x80, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, least = 0x800, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, least = 0x10000, c = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() - at < length)
    return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80)
      return false;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF)
    return false;
  at += length;
  return true;
}

std::wstring wide_name(std::string_view name) {
  std::wstring wide;
  wide.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t c;
    if (!read_code_point(name, at, c))
      return from_code_page(CP_ACP, name);
    if (c >= 0x10000) {
      c -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (c >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
  }
  return wide;
}

std::string carried_name(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    }
    append_code_point(out, c);
  }
  return out;
}

namespace {

// The full path of `wide`, as the system makes it for the plain form of a
// name; empty when there is none.
std::wstring full_path_of(const std::wstring& wide) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD size =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size >= full.size()) {
    full.resize(size);
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  }
  if (size == 0 || size >= full.size())
    return std::wstring();
  full.resize(size);
  return full;
}

// `full`, a full path, in the `\\?\` form.
std::wstring long_form(const std::wstring& full) {
  if (starts_with(full, L"\\\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

// The longest full path whose plain form every call takes: MAX_PATH, less
// the 12 characters that a folder's name leaves for the names in it.
constexpr std::size_t kPlainLimit = MAX_PATH - 12;

// True for a name that goes to the system as it stands: one already in the
// `\\?\` form, or a device (\\.\NUL, \\.\pipe\...), reached by its
// plain name.
bool taken_as_given(const std::wstring& name) {
  return starts_with(name, L"\\\\?\\") || starts_with(name, L"\\\\.\\");
}

}  // namespace

std::wstring system_path(const std::string& name) {
  std::wstring wide = wide_name(name);
  if (wide.empty() || taken_as_given(wide))
    return wide;
  const std::wstring full = full_path_of(wide);
  if (full.empty() || full.size() <= kPlainLimit || taken_as_given(full))
    return wide;  // short enough; or no full path, and the call refuses the name
  return long_form(full);
}

std::wstring full_system_path(const std::string& name) {
  std::wstring wide = wide_name(name);
  if (wide.empty() || taken_as_given(wide))
    return wide;
  const std::wstring full = full_path_of(wide);
  if (full.empty() || taken_as_given(full))
    return wide;
  return full.size() <= kPlainLimit ? full : long_form(full);
}

bool remove_named_file(const char* name) noexcept {
  try {
    return DeleteFileW(system_path(name).c_str()) != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::vector<std::string> command_line_words(int, char**) {
  int count = 0;
  wchar_t** words = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo startup = {0};
  // It fails only when memory runs out.
  if (__wgetmainargs(&count, &words, &environment, 0, &startup) < 0 || words == nullptr)
    throw std::bad_alloc();
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(carried_name(words[i]));
  return out;
}

std::string name_in_messages(const std::string& name) {
  // A console is written in UTF-16, made from the name as carried.
  if (standard_error_is_console())
    return name;
  const std::wstring wide = wide_name(name);
  if (wide.empty())
    return std::string();
  const int length = static_cast<int>(wide.size());
  // Without best fits: a character the code page lacks is shown as its
  // default character rather than as a look-alike that names another file.
  // A code page that knows no such choice (UTF-8) takes no flags.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    flags = 0;
    size = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  }
  if (size <= 0)
    return std::string();
  std::string shown(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), length, shown.data(), size, nullptr, nullptr);
  return shown;
}

std::FILE* open_for_reading(const std::string& name) {
  return _wfopen(system_path(name).c_str(), L"rb");
}
