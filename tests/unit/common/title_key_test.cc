// How titles compare: the byte rule, as the reference compare_titles spells
// it, on a table of pairs, and the keys the reader and the ordering build
// agreeing with it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/entries/title_key.h"
#include "support/test_util.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// The title order, byte by byte, as the tests' reference for the keys:
// negative, zero or positive as `a` sorts before, with or after `b`.  A
// title runs up to its first NUL, CR or LF byte.  A CR or LF ends it as one
// line feed, which is compared like the bytes before it; the bytes after it
// belong to other lines and are never read.
int compare_titles(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    const unsigned x = order_byte(*p);
    const unsigned y = order_byte(*q);
    if (x != y)
      return static_cast<int>(x) - static_cast<int>(y);
    if (x == '\0' || x == '\n')
      return 0;
  }
}

// ---------------------------------------------------------------------------
// compare_titles

struct TitlePair {
  std::string a;
  std::string b;
  int expected;  // sign of compare_titles(a, b)
};

TEST(CompareTitles, OrdersPairsFromTable) {
  const std::vector<TitlePair> cases = {
      // Case folding.
      {"apple\n", "APPLE\n", 0},
      {"HeLLo World\n", "hEllO wORLD\n", 0},
      {"abc\n", "ABD\n", -1},
      {"ABC\n", "abd\n", -1},
      {"b\n", "A\n", 1},
      // 0x5B..0x60 lie between the capitals and the small letters; small
      // letters fold to capitals, so all six sort after every letter.
      {"_\n", "z\n", 1},
      {"_\n", "Z\n", 1},
      {"[\n", "z\n", 1},
      {"\\\n", "y\n", 1},
      {"]\n", "a\n", 1},
      {"^\n", "a\n", 1},
      {"`\n", "z\n", 1},
      {"a_\n", "az\n", 1},
      {"[\n", "`\n", -1},
      // Other punctuation is not folded.
      {"{\n", "z\n", 1},
      {"@\n", "a\n", -1},
      // A prefix sorts first, because the line feed is less than any letter.
      {"Apple\n", "Apples\n", -1},
      {"apple\n", "APPLES\n", -1},
      {"Apple", "Apples", -1},
      // Without its line feed a title sorts before the same with one.
      {"Apple", "Apple\n", -1},
      {"apple", "APPLE\n", -1},
      // A tab sorts before the line feed that ends a shorter title.
      {"ab\tmore\n", "ab\n", -1},
      {"ab\t\n", "ab\n", -1},
      {"ab \n", "ab\n", 1},
      // Bytes from 0x80 up are not folded and sort after ASCII.
      {"\x80\n", "z\n", 1},
      {"\x80\n", "\x7F\n", 1},
      {"\xFF\n", "\x80\n", 1},
      {"Caf\xE9\n", "CAF\xC9\n", 1},
      {"\xE1\n", "\xC1\n", 1},
      {"\xE9\n", "\xE9\n", 0},
      {"a\xFF\n", "A\xFF\n", 0},
      // Digits before letters.
      {"1\n", "a\n", -1},
      {"9 lives\n", "A\n", -1},
      {"10\n", "9\n", -1},
      // Empty strings.
      {"", "", 0},
      {"", "a", -1},
      {"", "\n", -1},
      {"", "\t", -1},
      {"\n", "a\n", -1},
      // A CR or LF ends a title as a line feed; the bytes after it belong
      // to the next line and are not compared.
      {"abc\r\nnext line", "abc\n", 0},
      {"abc\rZ", "ABC\nA", 0},
      {"abc\nzzz", "abc\naaa", 0},
      {"abc\r\n", "abc\r", 0},
      {"\r", "\n", 0},
      {"\r\nb", "\na", 0},
      {"abc\r", "abc", 1},
      {"\r", "", 1},
      {"abc\r\n", "abc\t", 1},
      {"abc\tz\n", "abc\r\nA", -1},
      {"abc\rzz", "abcd\n", -1},
      {"abc\n\x01", "abc\x01", 1},
      // The CR compares as a line feed (0x0A), not as itself (0x0D).
      {"ab\x0B", "ab\r", 1},
      {"ab\x0C\n", "ab\r\n", 1},
  };
  for (const TitlePair& c : cases) {
    SCOPED_TRACE("a=\"" + escaped(c.a) + "\" b=\"" + escaped(c.b) + "\"");
    EXPECT_EQ(sign(compare_titles(c.a.c_str(), c.b.c_str())), c.expected);
    EXPECT_EQ(sign(compare_titles(c.b.c_str(), c.a.c_str())), -c.expected);
  }
}

// The order of two keys, high word first.
int key_order(const TitleKey& a, const TitleKey& b) {
  if (a.high != b.high)
    return a.high < b.high ? -1 : 1;
  if (a.low != b.low)
    return a.low < b.low ? -1 : 1;
  return 0;
}

// Both keys of a title agree with compare_titles: where two keys differ they
// order their titles as compare_titles does, and where they are equal the
// titles agree on their first sixteen bytes as compared.  Titles are drawn
// from bytes around the fold's edges, share prefixes of 0 to 20 bytes, and
// stand right before the end of a memory page, where the keys may not read
// a whole word.
TEST(TitleKey, KeysOrderAsCompareTitles) {
  static const char kBytes[] = "aAzZ_[`@{ \t\x7f\x80\37709";
  std::mt19937 rng(5);
  GuardedPage pages[2];
  ASSERT_TRUE(pages[0].ok() && pages[1].ok());
  for (int round = 0; round < 20000; ++round) {
    std::string titles[2];
    const std::size_t shared = rng() % 21;
    for (std::size_t i = 0; i < shared; ++i)
      titles[0] += kBytes[rng() % (sizeof kBytes - 1)];
    titles[1] = titles[0];
    for (std::string& t : titles) {
      for (std::size_t i = rng() % 6; i > 0; --i)
        t += kBytes[rng() % (sizeof kBytes - 1)];
      t += '\n';
    }
    SCOPED_TRACE("a=\"" + escaped(titles[0]) + "\" b=\"" + escaped(titles[1]) + "\"");
    const int expected = sign(compare_titles(titles[0].c_str(), titles[1].c_str()));
    const bool same_start =
        titles[0].compare(0, 16, titles[1], 0, 16) == 0 ||
        compare_titles(titles[0].substr(0, 16).c_str(), titles[1].substr(0, 16).c_str()) == 0;
    TitleKey plain[2], ended[2];
    for (int k = 0; k < 2; ++k) {
      // The title's line feed is the last byte before memory that faults.
      char* at = pages[k].end() - titles[k].size();
      std::memcpy(at, titles[k].data(), titles[k].size());
      plain[k] = plain_title_key(at, titles[k].size() - 1);
      ended[k] = ended_title_key(at);
    }
    for (const TitleKey* keys : {plain, ended}) {
      const int order = key_order(keys[0], keys[1]);
      if (order != 0)
        EXPECT_EQ(order, expected);
      else
        EXPECT_TRUE(same_start);
    }
  }
}

// Every byte that a title may hold folds in the keys, the word form and the
// block form alike, as the byte rule folds it: at the start of a title, in
// the middle of a word and of a block, and in the last place of each.
TEST(TitleKey, EveryByteFoldsAsTheByteRule) {
  for (unsigned c = 1; c < 256; ++c) {
    if (c == '\n' || c == '\r')
      continue;
    SCOPED_TRACE("byte " + std::to_string(c));
    for (std::size_t place : {0, 3, 7, 8, 12, 15}) {
      std::string title(place, '.');
      title += static_cast<char>(c);
      title += '\n';
      const TitleKey keys[] = {plain_title_key(title.data(), title.size() - 1),
                               ended_title_key(title.c_str())};
      for (const TitleKey& key : keys) {
        const std::uint64_t word = place < 8 ? key.high : key.low;
        EXPECT_EQ(word >> (56 - 8 * (place % 8)) & 0xFF, order_byte(static_cast<unsigned char>(c)))
            << "place " << place;
      }
    }
  }
}

}  // namespace
