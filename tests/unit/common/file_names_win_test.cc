// Names on Windows: the WTF-8 in which the program carries them, the form
// in which they reach the wide calls, and their spelling in messages.  The
// end-to-end cases under wine (tests/wine/file_name_cases.sh) run them
// through the program; these check what wine cannot show, as it takes a
// long name in the plain form too where Windows stops at MAX_PATH.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "common/file_names/console_win.h"
#include "common/file_names/file_names.h"
#include "common/file_names/file_names_win.h"

namespace {

std::wstring current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  if (folder.back() != L'\\')
    folder += L'\\';
  return folder;
}

TEST(CarriedName, EveryUtf16NameComesBackWhole) {
  const std::wstring names[] = {
      L"plain.txt",
      L"caf\u00e9 \u03b1\u03b2 \u65e5\u672c",
      L"\U0001F600 a pair",
      std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},  // a lone high surrogate
      std::wstring{static_cast<wchar_t>(0xDC00), L'b'},        // a lone low one
      std::wstring{static_cast<wchar_t>(0xDBFF)},              // high, at the end
  };
  for (const std::wstring& name : names)
    EXPECT_EQ(wide_name(carried_name(name)), name) << carried_name(name);
  EXPECT_EQ(carried_name(L"caf\u00e9\U0001F600"), "caf\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(carried_name(std::wstring{static_cast<wchar_t>(0xD800)}), "\xed\xa0\x80");
}

TEST(SystemPath, ShortNamesGoAsGiven) {
  for (const char* name : {"page.html", "dir/sub/../page.html", "C:page", "NUL", "\xce\xb1.txt"})
    EXPECT_EQ(system_path(name), wide_name(name)) << name;
}

TEST(SystemPath, LongNamesGoInTheLongFormOfTheirFullPath) {
  const std::string part(100, 'd');
  const std::wstring wide_part(100, L'd');
  const std::wstring folder = current_folder();
  struct Case {
    const char* label;
    std::string name;
    std::wstring expected;
  } cases[] = {
      {"relative, with / and ..", part + "/" + part + "/x/../" + part + "/\xce\xb1",
       L"\\\\?\\" + folder + wide_part + L"\\" + wide_part + L"\\" + wide_part + L"\\\u03b1"},
      {"from a drive's root", "C:\\" + part + "\\" + part + "\\" + part,
       L"\\\\?\\C:\\" + wide_part + L"\\" + wide_part + L"\\" + wide_part},
      {"on a share", "\\\\server\\share\\" + part + "\\" + part + "\\" + part,
       L"\\\\?\\UNC\\server\\share\\" + wide_part + L"\\" + wide_part + L"\\" + wide_part},
      {"already in the long form", "\\\\?\\C:\\" + part + "/" + part + "/" + part,
       L"\\\\?\\C:\\" + wide_part + L"/" + wide_part + L"/" + wide_part},
      {"a pipe", "\\\\.\\pipe\\" + part + part + part,
       L"\\\\.\\pipe\\" + wide_part + wide_part + wide_part},
  };
  for (const Case& c : cases)
    EXPECT_EQ(system_path(c.name), c.expected) << c.label;
}

TEST(FullSystemPath, EveryNameGoesAsItsFullPath) {
  const std::wstring folder = current_folder();
  const std::string long_part(100, 'd');
  const std::wstring wide_long(100, L'd');
  struct Case {
    const char* label;
    std::string name;
    std::wstring expected;
  } cases[] = {
      {"a bare relative name", "page.html", folder + L"page.html"},
      {"relative, with / and ..", "dir/sub/../\xce\xb1.html", folder + L"dir\\\u03b1.html"},
      {"already full", "C:\\pages\\page.html", L"C:\\pages\\page.html"},
      {"long", long_part + "/" + long_part + "/" + long_part,
       L"\\\\?\\" + folder + wide_long + L"\\" + wide_long + L"\\" + wide_long},
      {"a pipe", "\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(full_system_path(c.name), c.expected) << c.label;
}

// Standard error sent to NUL while it lives, so that it is no console even
// where the tests run on one.
class StandardErrorToNul {
 public:
  StandardErrorToNul() : saved_(_dup(2)) {
    const int nul = _wopen(L"NUL", _O_WRONLY);
    _dup2(nul, 2);
    _close(nul);
  }
  ~StandardErrorToNul() {
    _dup2(saved_, 2);
    _close(saved_);
  }
  StandardErrorToNul(const StandardErrorToNul&) = delete;
  StandardErrorToNul& operator=(const StandardErrorToNul&) = delete;

 private:
  int saved_;
};

TEST(NameInMessages, SpelledInTheAnsiCodePageWithoutBestFits) {
  StandardErrorToNul not_a_console;
  ASSERT_FALSE(standard_error_is_console());
  if (GetACP() != 1252)
    GTEST_SKIP() << "needs code page 1252 here, not " << GetACP();
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xe9 \x80"},  // é and the euro sign
      {"\xce\xb1.txt", "?.txt"},                     // α, whose best fit would be a
      {"\xe6\x97\xa5\xe6\x9c\xac", "??"},            // Japanese
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_in_messages(c.name), c.shown) << c.name;
  // Bytes that are not WTF-8 are taken as the code page's own.
  EXPECT_EQ(wide_name("caf\xe9"), L"caf\u00e9");
  EXPECT_EQ(name_in_messages("caf\xe9"), "caf\xe9");
}

}  // namespace
