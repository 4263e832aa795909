// Messages on a console: the WTF-8 of a message turned into the UTF-16 that
// WriteConsoleW takes, in pieces as small as the buffer it goes through.
// What a console then shows is checked under wine by
// tests/wine/console_cases.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/file_names/console_win.h"
#include "common/file_names/file_names_win.h"

namespace {

// `text` turned by console_units() through a buffer of `room` units; each
// piece is noted in `pieces`.
std::wstring in_pieces(std::string_view text, std::size_t room, std::vector<std::wstring>& pieces) {
  std::wstring all;
  std::vector<wchar_t> buffer(room);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    const std::size_t units = console_units(text, at, buffer.data(), room);
    if (units == 0 || at == before) {
      ADD_FAILURE() << "no progress at byte " << before << " with room " << room;
      break;
    }
    pieces.emplace_back(buffer.data(), units);
    all += pieces.back();
  }
  return all;
}

TEST(ConsoleUnits, EveryCharacterComesWholeThroughAnyBuffer) {
  const std::string texts[] = {
      "Reading in caf\xc3\xa9.txt.\r\n",
      "Reading in \xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt.\r\n",
      "Generating \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.html .\r\n",
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80 pairs, a\xf0\x9f\x98\200b",
      "a lone \xed\xa0\x80 surrogate",
      std::string(600, 'x') + "\xe2\x82\xac",
  };
  for (const std::string& text : texts) {
    for (std::size_t room : {2, 3, 5, 8, 256}) {
      std::vector<std::wstring> pieces;
      EXPECT_EQ(in_pieces(text, room, pieces), wide_name(text)) << text << ", room " << room;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].size(), room);
        if (i > 0) {
          const wchar_t last = pieces[i - 1].back(), first = pieces[i].front();
          EXPECT_FALSE(last >= 0xD800 && last < 0xDC00 && first >= 0xDC00 && first < 0xE000)
              << "a pair split between pieces " << i - 1 << " and " << i << ", room " << room;
        }
      }
    }
  }
}

TEST(ConsoleUnits, BytesThatAreNotWtf8AreTheAnsiCodePages) {
  if (GetACP() != 1252)
    GTEST_SKIP() << "needs code page 1252 here, not " << GetACP();
  std::vector<std::wstring> pieces;
  EXPECT_EQ(in_pieces("caf\xe9 \x80 \xc3", 4, pieces), L"caf\u00e9 \u20ac \u00c3");
}

}  // namespace
