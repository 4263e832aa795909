// The link list: the reader, in its plain and its general form.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "read/line_reader.h"
#include "read/link_list.h"
#include "support/list_util.h"
#include "support/test_util.h"

using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------------------
// The reader

struct Entry {
  // Each field keeps the line feed that ended its line, so "d\n" and "d" differ: the second comes
  // from a line cut by a NUL or Ctrl-Z, or from a last line without a line feed. A field the file
  // never reached is empty.
  std::string title;
  std::string url;
  std::string description;
  bool operator==(const Entry&) const = default;
};

// Googletest finds this by argument-dependent lookup when a comparison of entries fails. Escaping
// makes line ends, NULs and high bytes visible in the message.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{\"" << escaped(e.title) << "\", \"" << escaped(e.url) << "\", \""
      << escaped(e.description) << "\"}";
}

// The process-wide list as entries, after checking its shape: its nodes
// run from the head up to the tail, which ends the stored nodes.
std::vector<Entry> list_entries() {
  std::vector<Entry> entries;
  // An empty list has to pass both checks too, with head and tail both at the start of the
  // storage.
  EXPECT_EQ(link_list.head, link_storage.nodes.data());
  EXPECT_EQ(link_list.tail, link_storage.nodes.data() + link_storage.nodes.size());
  for (const LinkNode* node = link_list.head; node != link_list.tail; ++node) {
    const LinkRecord r = record_of(link_list, *node);
    // The strings are copies, so entries from one reading can still be compared after the list has
    // been reset and filled by another.
    entries.push_back({field_string(r.title), field_string(r.url), field_string(r.description)});
  }
  return entries;
}

// Reads `bytes` as a link file; `err` receives what was said on standard
// error.
std::vector<Entry> read_bytes(std::string_view bytes, std::size_t block_size, std::string* err) {
  // The list is process-wide and would otherwise still hold what an earlier reading left.
  reset_link_list();
  LineReader in(bytes, block_size);
  testing::internal::CaptureStderr();
  read_link_file(in);
  *err = testing::internal::GetCapturedStderr();
  // The entries are copied out while `in` and `bytes` are still alive, since the nodes of a plain
  // text point into that text.
  return list_entries();
}

struct ReaderCase {
  const char* name;
  // Inputs with a NUL inside need the s suffix in the table; built from a plain literal, the
  // string would end at its first NUL.
  std::string input;
  std::vector<Entry> expected;
};

std::vector<ReaderCase> reader_cases() {
  const std::string t251(251, 't');
  const std::string t250(250, 'u');
  // The letters cycle through the alphabet, so a piece lost or read twice shows: a 64-byte block
  // too few or too many shifts what follows by 64 % 26 = 12 letters.
  const std::string t100k = [] {
    std::string s;
    for (int i = 0; s.size() < 100000; ++i)
      s += static_cast<char>('a' + i % 26);
    return s;
  }();
  const std::string u300 = "https://example.org/" + std::string(280, 'p');

  // The rules behind the less obvious rows: blank lines before a field are skipped, but if the
  // file ends among them the awaited field is "\n", so "T\n\n\n" gives the url "\n" and an empty
  // description. A title that starts with a NUL drops its entry with the next two lines that are
  // not blank. Ctrl-Z is written in octal because an octal escape stops after three digits, while
  // a hex escape would swallow a following letter such as the f in "de\032fg".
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
      {"last entry without final line feed",
       "A\na\nx\nB\nb\ny",
       {{"A\n", "a\n", "x\n"}, {"B\n", "b\n", "y"}}},
      {"file ends after title", "T\n", {{"T\n", "", ""}}},
      {"file ends inside title", "T", {{"T", "", ""}}},
      {"file ends after title and url", "T\nu\n", {{"T\n", "u\n", ""}}},
      {"title and url, then blank lines", "T\nu\n\n\n", {{"T\n", "u\n", "\n"}}},
      {"title, then blank lines", "T\n\n\n", {{"T\n", "\n", ""}}},
      {"fourth line starts an entry of its own",
       "A\nu\nd\nB\n",
       {{"A\n", "u\n", "d\n"}, {"B\n", "", ""}}},
      {"CR LF line ends",
       "T\r\nu\r\nd\r\n\r\nT2\r\nu2\r\nd2\r\n",
       {{"T\n", "u\n", "d\n"}, {"T2\n", "u2\n", "d2\n"}}},
      {"stray CR dropped", "A\rB\n\ru\r\nd\r\r\n", {{"AB\n", "u\n", "d\n"}}},
      {"lines ended by CR alone run together", "A\ru\rd\rB\rv\re\r", {{"AudBve", "", ""}}},
      {"Ctrl-Z ends the file", "T\nu\nd\n\032B\nv\ne\n", {{"T\n", "u\n", "d\n"}}},
      {"Ctrl-Z mid-line", "T\nu\nde\032fg\nB\nv\ne\n", {{"T\n", "u\n", "de"}}},
      {"Ctrl-Z inside the title", "Ti\032tle\nu\nd\n", {{"Ti", "", ""}}},
      {"Ctrl-Z first", "\032T\nu\nd\n", {}},
      {"Ctrl-Z after blank lines", "T\nu\n\n\032d\n", {{"T\n", "u\n", "\n"}}},
      {"NUL cuts the title", "Ti\0tle\nu\nd\n"s, {{"Ti", "u\n", "d\n"}}},
      {"NUL cuts url and description",
       "T\nu\0rl\nd\0x\nB\nv\ne\n"s,
       {{"T\n", "u", "d"}, {"B\n", "v\n", "e\n"}}},
      {"NUL before the line feed", "T\0\nu\nd\n"s, {{"T", "u\n", "d\n"}}},
      {"url beginning with NUL is not blank", "T\n\0x\n\nd\n"s, {{"T\n", "", "d\n"}}},
      {"title beginning with NUL loses three lines",
       "\0Lost\n\nlost.html\n\nlost too\nB\nv\ne\n"s,
       {{"B\n", "v\n", "e\n"}}},
      {"lone NUL line as title", "\0\nu\nd\nB\nv\ne\n"s, {{"B\n", "v\n", "e\n"}}},
      {"blanks and tabs are text", " \n\t\n \t \n", {{" \n", "\t\n", " \t \n"}}},
      {"bytes from 0x80 up kept",
       "Caf\xE9\n\xFF\x80\n\x8D\n",
       {{"Caf\xE9\n", "\xFF\x80\n", "\x8D\n"}}},
      {"title of 250 characters",
       t250 + "\nu\nd\nB\nv\ne\n",
       {{t250 + "\n", "u\n", "d\n"}, {"B\n", "v\n", "e\n"}}},
      {"title of 251 characters read whole",
       t251 + "\nu\nd\nB\nv\ne\n",
       {{t251 + "\n", "u\n", "d\n"}, {"B\n", "v\n", "e\n"}}},
      {"long link target read whole", "T\n" + u300 + "\nd\n", {{"T\n", u300 + "\n", "d\n"}}},
      {"title of 100000 characters read whole",
       t100k + "\nu\nd\nB\nv\ne\n",
       {{t100k + "\n", "u\n", "d\n"}, {"B\n", "v\n", "e\n"}}},
      {"long last line without line feed", "T\nu\n" + t100k, {{"T\n", "u\n", t100k}}},
  };
}

class ReaderTest : public testing::TestWithParam<std::size_t> {};

// The expected entries are the same for each block size, so where a block ends must not show in
// the result.
TEST_P(ReaderTest, ReadsRecordsFromTable) {
  for (const ReaderCase& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(read_bytes(c.input, GetParam(), &err), c.expected);
    // The message is expected exactly once, also for inputs that give no entry.
    EXPECT_EQ(err, "Read in file.\r\n");
  }
}

// A block of one byte puts a block end between any two bytes, so CR and LF are always split; the
// other small sizes move the ends through the lines.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ReaderTest,
                         testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3},
                                         std::size_t{7}, std::size_t{64}, LineReader::kSpanBytes));

TEST(Reader, ReadsFromFile) {
  TempDir dir;
  const std::string name = dir.file("links.txt");
  write_file(name,
             "\r\nB\r\nb.html\r\n*\r\n\nA\na.html\nfirst"
             "\032junk\n");
  for (std::size_t block : {std::size_t{3}, LineReader::kSpanBytes}) {
    reset_link_list();
    // Binary mode keeps the CRs and the Ctrl-Z in the bytes read on Windows, where a text stream
    // would act on them itself.
    std::FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    LineReader in(f, name, block);
    testing::internal::CaptureStderr();
    read_link_file(in);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Read in file.\r\n");
    // The last description has no line feed because the Ctrl-Z ends the file right after "first".
    const std::vector<Entry> expected = {{"B\n", "b.html\n", "*\n"}, {"A\n", "a.html\n", "first"}};
    EXPECT_EQ(list_entries(), expected);
  }
}

// Texts in the plain form are read in one pass into nodes that point into
// the file, and read as the general rules read them: a NUL line added
// after the last entry of a plain text is read by the general rules and
// adds no entry, so the two readings must agree.  Texts just outside the form take the general
// rules for all their entries.
TEST(Reader, PlainFormReadsAsTheGeneralRules) {
  // The two sides of the length limit: a line of 255 bytes, not counting its CR LF or LF, is still
  // plain, and one of 256 is not.
  const std::string l255(255, 'x'), l256(256, 'y');
  // Lines that end near the 64-byte blocks the text is scanned in.
  const std::string pad62(62, 'p'), pad63(63, 'p');
  struct PlainCase {
    const char* name;
    std::string input;
    // Holds for the whole text: one line outside the form makes this false even when the entries
    // before it are plain.
    bool plain;
  };
  const std::vector<PlainCase> cases = {
      {"empty file", "", true},
      {"blank lines between entries", "\n\nA\nu\nd\n\n\r\n\nB\nv\ne\n\n", true},
      {"CR LF and LF mixed", "A\r\nu\nd\r\nB\nv\r\ne\n", true},
      {"lines of 255 bytes", l255 + "\n" + l255 + "\r\n" + l255 + "\n", true},
      {"CR LF last in a block", pad62 + "\r\nu\nd\n", true},
      {"CR LF across a block end", pad63 + "\r\nu\nd\n", true},
      {"line feed last in a block", pad63 + "\nu\nd\n", true},
      {"blanks, tabs and high bytes are text", " \n\t\n\xFF\x80\n", true},
      {"a title of 256 bytes", l256 + "\nu\nd\nA\nv\ne\n", false},
      {"a url of 256 bytes", "A\n" + l256 + "\nd\n", false},
      {"a description of 256 bytes", "A\nu\n" + l256 + "\n", false},
      {"a blank line before the url", "A\n\nu\nd\n", false},
      {"a blank line before the description", "A\nu\n\r\nd\n", false},
      {"CR before CR LF", "A\r\r\nu\nd\n", false},
      {"CR last in a block, not before a line feed", pad63 + "\rx\nu\nd\n", false},
      {"Shift Out in a line", "A\016B\nu\nd\n", false},
      {"Ctrl-Z at the end", "A\nu\nd\n\x1A", false},
      {"no line feed at the end", "A\nu\nd", false},
      {"entry cut short", "A\nu\nd\nB\nv\n", false},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    const std::vector<Entry> read = read_bytes(c.input, LineReader::kSpanBytes, &err);
    // All nodes or none point into the file. The count has to be taken before the next read_bytes,
    // which resets the list.
    EXPECT_EQ(nodes_in_file(), c.plain ? read.size() : 0u);
    if (c.plain) {
      EXPECT_EQ(read_bytes(c.input + '\0', LineReader::kSpanBytes, &err), read);
      // Shows that the second reading did take the general rules; otherwise the plain reading
      // would only have been compared with itself.
      EXPECT_EQ(nodes_in_file(), 0u);
    }
  }
}

// Random texts near the plain form: every line ending, blank lines, CRs
// and long lines; those read as plain are read both ways as above.
TEST(Reader, RandomTextsReadAsTheGeneralRules) {
  // A fixed seed, with the generator's values used directly rather than through a distribution,
  // gives the same texts on each run and platform.
  std::mt19937 rng(5);
  // Repeated pieces make line ends more likely, 5 of the 12. Three of the 100-byte pieces in one
  // line pass the 255-byte limit. The lone CR must stay last, as it is dropped by shortening the
  // range drawn from.
  const std::vector<std::string> pieces = {
      "a", "Bc", " ", "\t", "\xE9", "\n", "\n", "\n", "\r\n", "\r\n", std::string(100, 'w'), "\r"};
  std::size_t plain = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Half the texts hold no lone CR, which keeps most of them plain.
    const std::size_t kinds = pieces.size() - (round % 2);
    for (std::size_t n = rng() % 40; n > 0; --n)
      text += pieces[rng() % kinds];
    // A text without a final line feed is not plain. Should the last piece be the lone CR, this
    // turns it into a CR LF.
    text += '\n';
    std::string err;
    const std::vector<Entry> read = read_bytes(text, LineReader::kSpanBytes, &err);
    // A text without entries is passed over as well: its 0 nodes would match 0 entries and count
    // as plain without testing anything.
    if (read.empty() || nodes_in_file() != read.size())
      continue;
    ++plain;
    EXPECT_EQ(read_bytes(text + '\0', LineReader::kSpanBytes, &err), read) << escaped(text);
  }
  // Keeps the test from passing with hardly a comparison made, should the random texts stop being
  // read as plain.
  EXPECT_GT(plain, 40u);
}

TEST(ReaderDeathTest, ReadErrorEndsTheRun) {
  TempDir dir;
  // Some systems open a folder as a stream and fail only when it is read, which gives a read error
  // without a faulty disk.
  std::FILE* f = open_folder_for_reading(dir.path());
  if (f == nullptr)
    GTEST_SKIP() << "needs a folder that opens as a file here";
  reset_link_list();
  LineReader in(f, dir.path());
  // The read runs in a child process, so its exit does not end the test program. Eq compares all
  // of standard error, so "Read in file." must not appear there.
  EXPECT_EXIT(read_link_file(in), testing::ExitedWithCode(1),
              testing::Eq("Cannot read input file " + dir.path() + ".\r\n"));
}

}  // namespace
