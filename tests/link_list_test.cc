// The link list: compare_titles, the reader and the ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link_list.h"
#include "line_reader.h"

using namespace std::string_literals;

namespace {

// Bytes with everything outside printable ASCII spelled as \xNN, for
// readable failure messages.
std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

int sign(int v) { return (v > 0) - (v < 0); }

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

// ---------------------------------------------------------------------------
// The reader

struct Entry {
  // Titles, urls and descriptions are held as copies, so entries from one reading can be compared
  // with those from the next after the shared list has been reset.
  std::string title;
  std::string url;
  std::string description;
  bool operator==(const Entry&) const = default;
};

// Googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Entry. Escaping keeps NULs, CRs and high bytes visible in a failed comparison.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{\"" << escaped(e.title) << "\", \"" << escaped(e.url) << "\", \""
      << escaped(e.description) << "\"}";
}

// A field's text, its line feed included when it has one.
std::string field(const char* text) {
  // The line feed is put back so that "y\n" and a last line "y" cut off by the end of the file
  // compare as different.
  return std::string(text, field_size(text)) + (field_has_line_feed(text) ? "\n" : "");
}

// The process-wide list as entries, after checking its shape: every node
// up to the tail holds a record, and the tail holds none and ends the chain.
std::vector<Entry> list_entries() {
  std::vector<Entry> entries;
  const LinkNode* node = link_list.head;
  while (node != nullptr && node->record != nullptr) {
    const LinkRecord& r = *node->record;
    entries.push_back({field(r.title), field(r.url), field(r.description)});
    node = node->next;
  }
  EXPECT_EQ(node, link_list.tail);
  if (node != nullptr) {
    EXPECT_EQ(node->next, nullptr);
  }
  return entries;
}

// Reads `bytes` as a link file; `err` receives what was said on standard
// error.
std::vector<Entry> read_bytes(std::string_view bytes, std::size_t block_size, std::string* err) {
  // The list belongs to the whole process, so entries of an earlier reading must be cleared first.
  reset_link_list();
  LineReader in(bytes, block_size);
  testing::internal::CaptureStderr();
  read_link_file(in);
  *err = testing::internal::GetCapturedStderr();
  // The fields are copied into strings here, while `in` and the bytes behind it still exist;
  // callers may pass a temporary string.
  return list_entries();
}

// The input is a std::string, not a C string, because some cases hold NUL bytes.
struct ReaderCase {
  const char* name;
  std::string input;
  std::vector<Entry> expected;
};

std::vector<ReaderCase> reader_cases() {
  const std::string t251(251, 't');
  const std::string t250(250, 'u');
  const std::string t100k = [] {
    // Cycling through the alphabet makes a lost, repeated or misplaced stretch show in the text,
    // which a run of one letter would hide.
    std::string s;
    for (int i = 0; s.size() < 100000; ++i)
      s += static_cast<char>('a' + i % 26);
    return s;
  }();
  const std::string u300 = "https://example.org/" + std::string(280, 'p');

  // Literals are split after "\x1A" because a hex escape would swallow hex digits that follow, and
  // those with a NUL need the s suffix to keep their full length. When blank lines run to the end
  // of the file, the field being looked for is a lone line feed: "T\n\n\n" gives the url "\n" and
  // an empty description.
  return {
      {"empty file", "", {}},
      {"blank lines only", "\n\n\n\n", {}},
      {"blank lines in CR LF only", "\r\n\r\n", {}},
      {"one entry", "Title\nurl\ndesc\n", {{"Title\n", "url\n", "desc\n"}}},
      {"entries in file order",
       "B\nb.html\nsecond\nA\na.html\n*\n",
       {{"B\n", "b.html\n", "second\n"}, {"A\n", "a.html\n", "*\n"}}},
      {"blank lines before each field",
       "\n\nT\n\n\nu\n\nd\n\n\nT2\nu2\nd2\n",
       {{"T\n", "u\n", "d\n"}, {"T2\n", "u2\n", "d2\n"}}},
      {"trailing blank lines", "T\nu\nd\n\n\n\n", {{"T\n", "u\n", "d\n"}}},
      {"last entry without final line feed", "A\na\nx\nB\nb\ny",
       {{"A\n", "a\n", "x\n"}, {"B\n", "b\n", "y"}}},
      {"file ends after title", "T\n", {{"T\n", "", ""}}},
      {"file ends inside title", "T", {{"T", "", ""}}},
      {"file ends after title and url", "T\nu\n", {{"T\n", "u\n", ""}}},
      {"title and url, then blank lines", "T\nu\n\n\n", {{"T\n", "u\n", "\n"}}},
      {"title, then blank lines", "T\n\n\n", {{"T\n", "\n", ""}}},
      {"fourth line starts an entry of its own", "A\nu\nd\nB\n",
       {{"A\n", "u\n", "d\n"}, {"B\n", "", ""}}},
      {"CR LF line ends", "T\r\nu\r\nd\r\n\r\nT2\r\nu2\r\nd2\r\n",
       {{"T\n", "u\n", "d\n"}, {"T2\n", "u2\n", "d2\n"}}},
      {"stray CR dropped", "A\rB\n\ru\r\nd\r\r\n", {{"AB\n", "u\n", "d\n"}}},
      {"lines ended by CR alone run together", "A\ru\rd\rB\rv\re\r", {{"AudBve", "", ""}}},
      {"Ctrl-Z ends the file", "T\nu\nd\n\x1A" "B\nv\ne\n", {{"T\n", "u\n", "d\n"}}},
      {"Ctrl-Z mid-line", "T\nu\nde\x1A" "fg\nB\nv\ne\n", {{"T\n", "u\n", "de"}}},
      {"Ctrl-Z inside the title", "Ti\x1A" "tle\nu\nd\n", {{"Ti", "", ""}}},
      {"Ctrl-Z first", "\x1A" "T\nu\nd\n", {}},
      {"Ctrl-Z after blank lines", "T\nu\n\n\x1A" "d\n", {{"T\n", "u\n", "\n"}}},
      {"NUL cuts the title", "Ti\0tle\nu\nd\n"s, {{"Ti", "u\n", "d\n"}}},
      {"NUL cuts url and description", "T\nu\0rl\nd\0x\nB\nv\ne\n"s,
       {{"T\n", "u", "d"}, {"B\n", "v\n", "e\n"}}},
      {"NUL before the line feed", "T\0\nu\nd\n"s, {{"T", "u\n", "d\n"}}},
      {"url beginning with NUL is not blank", "T\n\0x\n\nd\n"s, {{"T\n", "", "d\n"}}},
      {"title beginning with NUL loses three lines",
       "\0Lost\n\nlost.html\n\nlost too\nB\nv\ne\n"s, {{"B\n", "v\n", "e\n"}}},
      {"lone NUL line as title", "\0\nu\nd\nB\nv\ne\n"s, {{"B\n", "v\n", "e\n"}}},
      {"blanks and tabs are text", " \n\t\n \t \n", {{" \n", "\t\n", " \t \n"}}},
      {"bytes from 0x80 up kept", "Caf\xE9\n\xFF\x80\n\x8D\n",
       {{"Caf\xE9\n", "\xFF\x80\n", "\x8D\n"}}},
      {"title of 250 characters", t250 + "\nu\nd\nB\nv\ne\n",
       {{t250 + "\n", "u\n", "d\n"}, {"B\n", "v\n", "e\n"}}},
      {"title of 251 characters read whole", t251 + "\nu\nd\nB\nv\ne\n",
       {{t251 + "\n", "u\n", "d\n"}, {"B\n", "v\n", "e\n"}}},
      {"long link target read whole", "T\n" + u300 + "\nd\n", {{"T\n", u300 + "\n", "d\n"}}},
      {"title of 100000 characters read whole", t100k + "\nu\nd\nB\nv\ne\n",
       {{t100k + "\n", "u\n", "d\n"}, {"B\n", "v\n", "e\n"}}},
      {"long last line without line feed", "T\nu\n" + t100k, {{"T\n", "u\n", t100k}}},
  };
}

class ReaderTest : public testing::TestWithParam<std::size_t> {};

// Each input must give the same entries and the same single message whatever the block size, even
// when it holds no entry.
TEST_P(ReaderTest, ReadsRecordsFromTable) {
  for (const ReaderCase& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(read_bytes(c.input, GetParam(), &err), c.expected);
    EXPECT_EQ(err, "Read in file.\r\n");
  }
}

// A block of one byte puts a block end between every two bytes, so also inside each CR LF; 2, 3
// and 7 move the ends about within the lines.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ReaderTest,
                         testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3},
                                         std::size_t{7}, std::size_t{64},
                                         LineReader::kSpanBytes));

// A scratch folder under the system's temporary folder, removed with its
// contents on destruction.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("cobweave-unit-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_))
        break;
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(Reader, ReadsFromFile) {
  ScratchDir dir;
  const std::string name = (dir.path() / "links.txt").string();
  const std::string bytes = "\r\nB\r\nb.html\r\n*\r\n\nA\na.html\nfirst" "\x1A" "junk\n";
  {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  for (std::size_t block : {std::size_t{3}, LineReader::kSpanBytes}) {
    reset_link_list();
    std::FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    LineReader in(f, name, block);
    testing::internal::CaptureStderr();
    read_link_file(in);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Read in file.\r\n");
    const std::vector<Entry> expected = {{"B\n", "b.html\n", "*\n"}, {"A\n", "a.html\n", "first"}};
    EXPECT_EQ(list_entries(), expected);
  }
}

TEST(ReaderDeathTest, ReadErrorEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder cannot be opened as a file here";
#else
  ScratchDir dir;
  const std::string name = dir.path().string();
  std::FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "a folder opens as a file on this system";
  reset_link_list();
  LineReader in(f, name);
  EXPECT_EXIT(read_link_file(in), testing::ExitedWithCode(1),
              testing::Eq("Cannot read input file " + name + ".\r\n"));
#endif
}

// ---------------------------------------------------------------------------
// Ordering

std::vector<LinkNode*> list_nodes() {
  std::vector<LinkNode*> nodes;
  for (LinkNode* n = link_list.head; n != nullptr && n->record != nullptr; n = n->next)
    nodes.push_back(n);
  return nodes;
}

std::vector<const LinkRecord*> list_records() {
  std::vector<const LinkRecord*> records;
  for (LinkNode* n : list_nodes())
    records.push_back(n->record);
  return records;
}

// The exchange sort the ordering must agree with: passes from the head,
// swapping neighbours whose titles compare greater than 0, until a pass
// makes no exchange.
std::vector<const LinkRecord*> exchange_sorted(std::vector<const LinkRecord*> records) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      if (compare_titles(records[i]->title, records[i + 1]->title) > 0) {
        std::swap(records[i], records[i + 1]);
        exchanged = true;
      }
    }
  }
  return records;
}

std::string titles_of(const std::vector<const LinkRecord*>& records) {
  std::string out;
  for (const LinkRecord* r : records)
    out += "\"" + escaped(r->title) + "\" ";
  return out;
}

// Sorts the process-wide list and checks that its records come out in
// `expected` order while the nodes stay where they were.
void expect_sorted_as(const std::vector<const LinkRecord*>& expected) {
  const std::vector<LinkNode*> nodes_before = list_nodes();
  LinkNode* const tail_before = link_list.tail;
  sort_links();
  EXPECT_EQ(list_nodes(), nodes_before);
  EXPECT_EQ(link_list.tail, tail_before);
  EXPECT_EQ(link_list.tail->record, nullptr);
  const std::vector<const LinkRecord*> got = list_records();
  if (got != expected) {
    ADD_FAILURE() << "order differs\n  got:      " << titles_of(got)
                  << "\n  expected: " << titles_of(expected);
  }
}

// The list's records in the order a stable sort by compare_titles gives.
std::vector<const LinkRecord*> stable_sorted_records() {
  std::vector<const LinkRecord*> records = list_records();
  std::stable_sort(records.begin(), records.end(), [](const LinkRecord* a, const LinkRecord* b) {
    return compare_titles(a->title, b->title) < 0;
  });
  return records;
}

TEST(SortLinks, ShortLists) {
  reset_link_list();
  sort_links();
  EXPECT_EQ(link_list.head, link_list.tail);
  EXPECT_EQ(link_list.head->record, nullptr);

  reset_link_list();
  append_link("Only\n", "u\n", "d\n");
  expect_sorted_as(list_records());

  reset_link_list();
  append_link("b\n", "u\n", "d\n");
  append_link("A\n", "u\n", "d\n");
  std::vector<const LinkRecord*> r = list_records();
  expect_sorted_as({r[1], r[0]});

  reset_link_list();
  append_link("same\n", "u\n", "d\n");
  append_link("SAME\n", "u\n", "d\n");
  expect_sorted_as(list_records());
}

TEST(SortLinks, SmallListInTitleOrderKeepingFileOrderOfEqualTitles) {
  reset_link_list();
  for (const char* t : {"zebra\n", "_under\n", "Apples\n", "apple\n", "APPLE\n", "9\n",
                        "ab\n", "ab\tx\n", "\xE9t\xE9\n", "Apple"})
    append_link(t, "u\n", "d\n");
  std::vector<const LinkRecord*> r = list_records();
  // 0 zebra, 1 _under, 2 Apples, 3 apple, 4 APPLE, 5 9, 6 ab, 7 ab<tab>x,
  // 8 \xE9t\xE9, 9 Apple without its line feed.
  expect_sorted_as({r[5], r[7], r[6], r[9], r[3], r[4], r[2], r[0], r[1], r[8]});
}

// Titles drawn from a few bytes, so that many are equal or share prefixes:
// both cases of some letters, 0x5B..0x60, bytes from 0x80 up, tab and
// blank, and some without a final line feed.  Some start with a part of a
// longer common stem, so that they tie far into the title.
std::string rich_title(std::mt19937& rng) {
  static const char kBytes[] = {'a', 'A', 'b', 'B', 'z', 'Z', '[', '\\', ']', '^', '_',
                                '`', '\x80', '\xC9', '\xE9', '\xFF', '\t', ' ', '0', '{'};
  static const std::string kStem = "aB_`Zz\x80" "b[a\tAb^ab]\xE9zZaa bB\\";
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> stem_length(0, kStem.size());
  std::uniform_int_distribution<int> length(0, 4);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - 1);
  std::string title;
  if (percent(rng) < 50) {
    title = kStem.substr(0, stem_length(rng));
    for (char& c : title) {
      if (percent(rng) < 30 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
        c = static_cast<char>(c ^ 0x20);
    }
  }
  for (int n = length(rng); n > 0; --n)
    title += kBytes[pick(rng)];
  if (percent(rng) < 80)
    title += '\n';
  return title;
}

TEST(SortLinks, MatchesExchangeSortOnRandomLists) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 24; ++n)
    sizes.insert(sizes.end(), n < 12 ? 10 : 2, n);
  std::mt19937 size_rng(12345);
  std::uniform_int_distribution<std::size_t> size(25, 300);
  for (int i = 0; i < 60; ++i)
    sizes.push_back(size(size_rng));
  sizes.push_back(300);

  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const unsigned seed = 1000 + static_cast<unsigned>(k);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(sizes[k]) + " records");
    std::mt19937 rng(seed);
    reset_link_list();
    for (std::size_t i = 0; i < sizes[k]; ++i)
      append_link(rich_title(rng), "u" + std::to_string(i) + "\n", "d\n");
    expect_sorted_as(exchange_sorted(list_records()));
    if (HasFailure())
      return;
  }
}

// Long titles that tie on their first 8, 16, 24 or more bytes (folded) and
// differ after, titles that are prefixes of others, and empty titles.
std::string long_title(std::mt19937& rng) {
  static const std::string kBases[] = {
      "The annual report of the northern district office, volume ",
      "The annual report of the southern district office, volume ",
      "the_annual[report]of^the`northern\\district office volume ",
  };
  static const int kCuts[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 48, 56};
  static const char kTail[] = {'a', 'A', 'z', 'Z', '_', '[', '`', '\x80', '\xE9', '\xFF',
                               '\t', ' ', '0', '9'};
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> base(0, std::size(kBases) - 1);
  std::uniform_int_distribution<std::size_t> cut(0, std::size(kCuts) - 1);
  std::uniform_int_distribution<std::size_t> tail_byte(0, sizeof kTail - 1);
  std::uniform_int_distribution<int> tail_length(0, 3);

  if (percent(rng) < 2)
    return "";
  if (percent(rng) < 1)
    return "\n";
  std::uniform_int_distribution<std::size_t> any_cut(0, kBases[0].size());
  const std::size_t length =
      percent(rng) < 50 ? any_cut(rng) : static_cast<std::size_t>(kCuts[cut(rng)]);
  std::string title = kBases[base(rng)].substr(0, length);
  for (char& c : title) {
    if (percent(rng) < 10) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 0x20);
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 0x20);
    }
  }
  for (int i = tail_length(rng); i > 0; --i)
    title += kTail[tail_byte(rng)];
  if (percent(rng) < 85)
    title += '\n';
  return title;
}

// Titles as the list may hold them when they point into the lines as read:
// the title runs on into the next line after a CR LF, a lone CR or an LF,
// or its line feed or CR is the last byte of its allocation.  The ordering
// must put them exactly where it puts their NUL-ended copies, and read
// nothing past their ends: the bytes after them would reorder equal titles
// if read, and sanitizer builds catch a read past an allocation.
TEST(SortLinks, TitlesEndedByLineBreaksSortAsTheirCopies) {
  static const char kJunk[] = {'A', 'z', '\r', '\n', '0', '\x80', '\t', '_'};
  // Small lists, lists too large to order at once and lists spread into
  // buckets.
  for (std::size_t size : {300, 20000, 300000}) {
    SCOPED_TRACE(std::to_string(size) + " records");
    std::mt19937 rng(4242 + static_cast<unsigned>(size));
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> junk_byte(0, sizeof kJunk - 1);
    // Besides the usual titles, many copies each of a title cut to any
    // length, and of titles of each length that no other title starts
    // like, so that large groups tie up to line breaks at every place
    // within the eight bytes that are compared at a time.
    std::uniform_int_distribution<std::size_t> cut(1, 24);
    reset_link_list();
    for (std::size_t i = 0; i < size; ++i) {
      const int kind = percent(rng);
      std::string title;
      if (kind < 40) {
        title = rich_title(rng);
      } else if (kind < 80) {
        title = long_title(rng);
      } else if (kind < 90) {
        title = std::string("Repeated title, cut anywhere").substr(0, cut(rng)) + "\n";
      } else {
        const std::size_t length = cut(rng);
        title = "#" + std::string(1, static_cast<char>('A' + length)) + std::string(length, 'x') + "\n";
      }
      append_link(title, "u\n", "d\n");
    }
    std::vector<const LinkRecord*> expected = stable_sorted_records();

    std::vector<std::unique_ptr<char[]>> texts;
    for (std::size_t i = 0; i < size; ++i) {
      std::string title = link_storage.records[i].title;
      if (title.empty() || title.back() != '\n')
        continue;
      title.pop_back();
      const int form = percent(rng) % 5;
      title += form == 0 ? "\r\n" : form == 1 || form == 3 ? "\r" : "\n";
      if (form < 3) {
        for (int j = percent(rng) % 4; j >= 0; --j)
          title += kJunk[junk_byte(rng)];
        title += '\0';
      }
      texts.push_back(std::make_unique<char[]>(title.size()));
      std::memcpy(texts.back().get(), title.data(), title.size());
      link_storage.records[i].title = texts.back().get();
    }
    expect_sorted_as(expected);
    if (HasFailure())
      return;
  }
}

// Lists and runs of ties larger than the sort's scratch array are sorted in
// place on a few bytes at a time until their runs fit.  Most titles here
// share a long stem, so that one run stays too large for several rounds,
// and then part into runs on both sides of the scratch size.
TEST(SortLinks, MatchesStableSortAroundTheScratchSize) {
  const std::string kStem = "Minutes of the Council, Session of the Year ";
  const std::size_t s = kSortScratchRecords;
  for (std::size_t size : {s, s + 1, 2 * s + 3}) {
    SCOPED_TRACE(std::to_string(size) + " records");
    std::mt19937 rng(99 + static_cast<unsigned>(size));
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> cut(30, kStem.size());
    reset_link_list();
    for (std::size_t i = 0; i < size; ++i) {
      std::string title;
      if (percent(rng) < 70) {
        title = kStem.substr(0, cut(rng));
        for (char& c : title) {
          if (percent(rng) < 5 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            c = static_cast<char>(c ^ 0x20);
        }
      }
      title += rich_title(rng);
      append_link(title, "u\n", "d\n");
    }
    expect_sorted_as(stable_sorted_records());
    if (HasFailure())
      return;
  }
}

// A range too large for the scratch array whose titles all share a long
// prefix is taken up again where they first part.  Some titles end right
// at the prefix's end, with a line feed or without one, or part from the
// others by case alone there.
TEST(SortLinks, MatchesStableSortWhenAllTitlesShareALongPrefix) {
  const std::string kPrefix =
      "Proceedings of the Society for the Study of Long Titles, part the ";
  for (std::size_t size : {2 * kSortScratchRecords + 5, std::size_t{270000}}) {
    SCOPED_TRACE(std::to_string(size) + " records");
    std::mt19937 rng(31 + static_cast<unsigned>(size));
    std::uniform_int_distribution<int> percent(0, 99);
    reset_link_list();
    for (std::size_t i = 0; i < size; ++i) {
      std::string title = kPrefix;
      for (char& c : title) {
        if (percent(rng) < 3 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
          c = static_cast<char>(c ^ 0x20);
      }
      const int kind = percent(rng);
      if (kind < 3)
        title += "\n";
      else if (kind < 5)
        title += "";
      else if (kind < 8)
        title += percent(rng) < 50 ? "x\n" : "X\n";
      else
        title += rich_title(rng);
      append_link(title, "u\n", "d\n");
    }
    expect_sorted_as(stable_sorted_records());
    if (HasFailure())
      return;
  }
}

// Lists of a few hundred thousand links and more are first spread into
// buckets by their first two title bytes; both sizes are checked.
TEST(SortLinks, MatchesStableSortOnLargeListWithLongSharedPrefixes) {
  for (int size : {20000, 300000}) {
    SCOPED_TRACE(size);
    std::mt19937 rng(777);
    reset_link_list();
    for (int i = 0; i < size; ++i)
      append_link(long_title(rng), "u\n", "d\n");
    expect_sorted_as(stable_sorted_records());
  }
}

}  // namespace
