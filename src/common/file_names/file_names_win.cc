// File names on Windows: UTF-16, carried as WTF-8 and shown in the ANSI code
// page, or as carried on a console, which is written in UTF-16.
#include "common/file_names/file_names.h"

#include <windows.h>

#include <new>

#include "common/file_names/console_win.h"
#include "common/file_names/file_names_win.h"
#include "common/file_names/wtf8.h"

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

// `text` read in the code page `code_page`.
std::wstring from_code_page(UINT code_page, std::string_view text) {
  if (text.empty())
    return std::wstring();
  const int size =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// True when `s` begins with `prefix`.
bool starts_with(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wstring::traits_type::length(prefix), prefix) == 0;
}

}  // namespace

std::wstring wide_name(std::string_view name) {
  std::wstring wide;
  wide.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t c;
    if (!read_code_point(name, at, c))
      return from_code_page(CP_ACP, name);
    wchar_t units[kMostUtf16Units];
    wide.append(units, utf16_units(c, units));
  }
  return wide;
}

std::string carried_name(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();)
    append_code_point(out, read_utf16(name, i));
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

bool ends_folder(char c) { return c == '/' || c == '\\' || c == ':'; }

std::FILE* open_for_reading(const std::string& name) {
  return _wfopen(system_path(name).c_str(), L"rb");
}
