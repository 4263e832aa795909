// The line reader: lines and the end of the file, and the input rules, over
// spans of every size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "read/line_reader.h"
#include "support/test_util.h"

using namespace std::string_literals;

namespace {

const std::size_t kBlockSizes[] = {1, 2, 3, 7, LineReader::kSpanBytes};

// One read: what read_text_line returned, the line it gave and eof() after.
struct Read {
  bool ok;
  std::string line;
  bool eof;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  *os << "{" << (r.ok ? "true" : "false") << ", \"" << escaped(r.line) << "\", "
      << (r.eof ? "eof" : "-") << "}";
}

// The line as text, its line feed put back.
std::string whole(const TextLine& line) {
  return std::string(line.text) + (line.line_feed ? "\n" : "");
}

// Checks what a line says of itself: a line in the source reads, up to its
// first NUL, CR or LF, as the text NUL-ended handling sees.
void check_line(const TextLine& line) {
  EXPECT_EQ(line.holds_nul, line.text.find('\0') != std::string_view::npos);
  EXPECT_EQ(line.text.find_first_of("\r\n"), std::string_view::npos);
  if (line.in_source) {
    EXPECT_TRUE(line.line_feed);
    const char* p = line.text.data();
    std::size_t n = std::strcspn(p, "\r\n");
    std::string_view visible = line.text.substr(0, line.text.find('\0'));
    EXPECT_EQ(std::string_view(p, n), visible);
    if (!line.holds_nul) {
      EXPECT_TRUE(std::string_view(p + n, 2) == "\r\n" || p[n] == '\n');
    }
  }
}

// Reads until read_text_line returns false (and once more after that).  A
// failed read must leave the line untouched.
std::vector<Read> read_all(LineReader& in) {
  std::vector<Read> reads;
  const TextLine untouched{"untouched", true, true, false};
  for (int guard = 0; guard < 1000; ++guard) {
    TextLine line = untouched;
    bool ok = in.read_text_line(line);
    if (!ok) {
      EXPECT_EQ(line.text, "untouched");
      reads.push_back({false, "", in.eof()});
      EXPECT_FALSE(in.read_text_line(line));
      EXPECT_EQ(line.text, "untouched");
      EXPECT_TRUE(in.eof());
      break;
    }
    check_line(line);
    reads.push_back({true, whole(line), in.eof()});
  }
  return reads;
}

struct LinesCase {
  const char* name;
  std::string input;
  std::vector<Read> reads;
};

TEST(ReadTextLine, LinesAndEndOfFile) {
  const std::string long_line(600, 'x');
  const std::vector<LinesCase> cases = {
      {"empty", "", {{false, "", true}}},
      // A final line feed does not raise the end of the file; the read
      // after it does.
      {"final line with line feed",
       "a\nb\n",
       {{true, "a\n", false}, {true, "b\n", false}, {false, "", true}}},
      {"final line without line feed",
       "a\nb",
       {{true, "a\n", false}, {true, "b", true}, {false, "", true}}},
      {"lone line feed", "\n", {{true, "\n", false}, {false, "", true}}},
      {"blank lines", "\n\n", {{true, "\n", false}, {true, "\n", false}, {false, "", true}}},
      {"CR dropped everywhere",
       "a\r\nb\rc\r\n\r",
       {{true, "a\n", false}, {true, "bc\n", false}, {false, "", true}}},
      {"CRs around the text", "\rx\r\ry\r", {{true, "xy", true}, {false, "", true}}},
      {"CR in a line with a NUL",
       "a\0\rb\r\n\0\r\n"s,
       {{true, "a\0b\n"s, false}, {true, "\0\n"s, false}, {false, "", true}}},
      {"bytes from 0x80 up around a CR",
       "\xFF\x8D\r\x8A\n\x8D\r\n",
       {{true, "\xFF\x8D\x8A\n", false}, {true, "\x8D\n", false}, {false, "", true}}},
      {"only CRs", "\r\r\r", {{false, "", true}}},
      {"CRs before the last line end", "ab\r\r\r\r\n", {{true, "ab\n", false}, {false, "", true}}},
      {"Ctrl-Z ends the file", "a\n\032b\n", {{true, "a\n", false}, {false, "", true}}},
      {"Ctrl-Z mid-line",
       "a\nbc\032d\ne\n",
       {{true, "a\n", false}, {true, "bc", true}, {false, "", true}}},
      {"CR then Ctrl-Z", "ab\r\x1A\n", {{true, "ab", true}, {false, "", true}}},
      {"CRs around a Ctrl-Z", "a\rb\x1A\rc\x1A", {{true, "ab", true}, {false, "", true}}},
      {"Ctrl-Z after CR LF", "ab\r\n\x1A", {{true, "ab\n", false}, {false, "", true}}},
      {"NUL is an ordinary byte",
       "a\0b\n\0"s,
       {{true, "a\0b\n"s, false}, {true, "\0"s, true}, {false, "", true}}},
      {"long lines whole",
       long_line + "\n" + long_line,
       {{true, long_line + "\n", false}, {true, long_line, true}, {false, "", true}}},
  };
  for (std::size_t block : kBlockSizes) {
    for (const LinesCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", block size " + std::to_string(block));
      LineReader in(c.input, block);
      EXPECT_FALSE(in.eof());
      EXPECT_EQ(read_all(in), c.reads);
      EXPECT_FALSE(in.failed());
    }
  }
}

// Many lines, over spans of every size; lines kept in place must stay right
// after later reads.
TEST(ReadTextLine, ManyLinesAcrossBlocks) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string input;
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) {
    std::string line;
    for (int n = len(rng); n > 0; --n) {
      char c = static_cast<char>(byte(rng));
      if (c != '\n' && c != '\r' && c != '\x1A')
        line += c;
    }
    input += line + (i % 3 == 0 ? "\r\n" : "\n");
    lines.push_back(line + "\n");
  }
  for (std::size_t block : {std::size_t{5}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE("block size " + std::to_string(block));
    LineReader in(input, block);
    TextLine line;
    std::vector<TextLine> kept;
    for (const std::string& expected : lines) {
      ASSERT_TRUE(in.read_text_line(line));
      ASSERT_EQ(whole(line), expected);
      check_line(line);
      if (line.in_source)
        kept.push_back(line);
    }
    EXPECT_FALSE(in.eof());
    EXPECT_FALSE(in.read_text_line(line));
    EXPECT_TRUE(in.eof());
    LinkFileBytes text = in.take_bytes();
    EXPECT_EQ(std::string_view(text.data(), text.size()), input);
    for (const TextLine& k : kept)
      check_line(k);
  }
}

// The reads that the input rules give for `input`, worked out the plain
// way: the text ends at its first Ctrl-Z, every CR is dropped, and the rest
// is cut after each line feed.
std::vector<Read> plain_reading(std::string_view input) {
  input = input.substr(0, input.find('\x1A'));
  std::vector<Read> reads;
  std::string line;
  for (char c : input) {
    if (c == '\r')
      continue;
    line += c;
    if (c == '\n') {
      reads.push_back({true, line, false});
      line.clear();
    }
  }
  if (!line.empty())
    reads.push_back({true, line, true});
  reads.push_back({false, "", true});
  return reads;
}

// Random texts thick with line feeds, CRs, NULs and the odd Ctrl-Z, so that
// each of them stands at every place of a block and of its 64-byte words,
// first and last included, and lines run across words and blocks.
TEST(ReadTextLine, AgreesWithPlainReadingOnRandomText) {
  std::mt19937 rng(5);
  const char kBytes[] = {'a', 'b', '\n', '\r', '\0'};
  for (int round = 0; round < 400; ++round) {
    std::string input(rng() % 400, 'a');
    const unsigned thin = rng() % 4;  // some texts are mostly letters
    for (char& c : input) {
      if (rng() % 300 == 0)
        c = '\x1A';
      else if (rng() % (1 + thin * 8) == 0)
        c = kBytes[rng() % 5];
    }
    const std::vector<Read> expected = plain_reading(input);
    for (std::size_t span : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                             std::size_t{130}, LineReader::kSpanBytes}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", span " + std::to_string(span));
      LineReader in(input, span);
      ASSERT_EQ(read_all(in), expected) << testing::PrintToString(input);
    }
  }
}

TEST(ReadTextLine, CloseEndsTheFile) {
  const std::string data = "a\nb\n";
  LineReader in(data, 1);
  TextLine line;
  ASSERT_TRUE(in.read_text_line(line));
  in.close();
  EXPECT_FALSE(in.read_text_line(line));
  EXPECT_TRUE(in.eof());
}

TEST(ReadTextLine, FromFile) {
  TempDir dir;
  const std::string name = dir.file("links.txt");
  write_file(name, "one\r\ntwo\r\nthree\032four\n");
  for (std::size_t block : {std::size_t{2}, LineReader::kSpanBytes}) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    LineReader in(f, name, block);
    EXPECT_EQ(in.name(), name);
    const std::vector<Read> expected = {
        {true, "one\n", false}, {true, "two\n", false}, {true, "three", true}, {false, "", true}};
    EXPECT_EQ(read_all(in), expected);
    EXPECT_FALSE(in.failed());
  }
}

TEST(ReadTextLine, ReadErrorCountsAsEndOfFileAndIsRemembered) {
  TempDir dir;
  const std::string& name = dir.path();
  std::FILE* f = open_folder_for_reading(name);
  if (f == nullptr)
    GTEST_SKIP() << "needs a folder that opens as a file here";
  LineReader in(f, name);
  TextLine line;
  line.text = "untouched";
  EXPECT_FALSE(in.read_text_line(line));
  EXPECT_EQ(line.text, "untouched");
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.failed());
}

}  // namespace
