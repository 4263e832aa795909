// The page writer: the exact bytes of the link page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "link_list.h"
#include "page_writer.h"
#include "replace_file.h"
#include "test_util.h"

using namespace std::string_literals;

namespace {

// A buffer size small and odd, so that the ends of the buffer fall all over
// the lines of even a short page.
constexpr std::size_t kOddBuffer = 29;

// Writes the page for `list` into a file through the file sink, gathered in
// a buffer of `buffer_size` bytes, and returns what the file holds.
std::string page_through_file(const LinkList& list, std::size_t buffer_size = kOddBuffer) {
  static const TempDir dir;
  const std::string path = dir.file("page.html");
  std::vector<char> buffer(buffer_size);
  ReplacementFile file;
  EXPECT_TRUE(file.open(path));
  EXPECT_TRUE(write_page_to_file(list, file, std::span<char>(buffer)));
  EXPECT_TRUE(file.commit());
  return read_file(path);
}

using Link = ModelEntry;

void fill_list(const std::vector<Link>& links) {
  reset_link_list();
  for (const Link& l : links)
    append_link(l.title, l.url, l.description);
}

std::string page_for(const std::vector<Link>& links) {
  fill_list(links);
  return page_through_file(link_list);
}

TEST(FormatLinkPage, EmptyListGivesHeadAndTail) { EXPECT_EQ(page_for({}), kHead + kTail); }

TEST(FormatLinkPage, SingleHomeEntry) {
  EXPECT_EQ(page_for({{"Home\n", "index.html\n", "*\n"}}),
            kHead + "<A HREF=\"index.html\">Home</A><DT>\r\n" + kTail);
}

struct LineCase {
  const char* name;
  Link link;
  std::string line;  // the entry's line on the page
};

TEST(FormatLinkPage, EntryLinesFromTable) {
  const std::vector<LineCase> cases = {
      {"plain description",
       {"T\n", "u.html\n", "About it.\n"},
       "<A HREF=\"u.html\">T</A> About it.<DT>\r\n"},
      {"lone asterisk", {"T\n", "u\n", "*\n"}, "<A HREF=\"u\">T</A><DT>\r\n"},
      {"asterisk and more", {"T\n", "u\n", "*x\n"}, "<A HREF=\"u\">T</A><DT>\r\n"},
      {"asterisk without line feed", {"T\n", "u\n", "*"}, "<A HREF=\"u\">T</A><DT>\r\n"},
      {"asterisk after a blank is shown",
       {"T\n", "u\n", " *x\n"},
       "<A HREF=\"u\">T</A>  *x<DT>\r\n"},
      {"empty description", {"T\n", "u\n", ""}, "<A HREF=\"u\">T</A> <DT>\r\n"},
      {"lone line feed description", {"T\n", "u\n", "\n"}, "<A HREF=\"u\">T</A> <DT>\r\n"},
      {"empty url", {"T\n", "", "d\n"}, "<A HREF=\"\">T</A> d<DT>\r\n"},
      {"lone line feed url", {"T\n", "\n", "d\n"}, "<A HREF=\"\">T</A> d<DT>\r\n"},
      {"fields without line feed",
       {"Last", "l.html", "end"},
       "<A HREF=\"l.html\">Last</A> end<DT>\r\n"},
      {"0x0E cuts every field",
       {"Ti\016tle\n", "u\016rl\n", "de\016sc\n"},
       "<A HREF=\"u\">Ti</A> de<DT>\r\n"},
      {"0x0E first", {"\016T\n", "\016u\n", "\016d\n"}, "<A HREF=\"\"></A> <DT>\r\n"},
      {"CR ends a field as its line feed",
       {"a\r\nb\n", "u\r\n", "d\r\n"},
       "<A HREF=\"u\">a</A> d<DT>\r\n"},
      {"text stops at the first line feed",
       {"ab\ncd\n", "u\nv\n", "d\ne"},
       "<A HREF=\"u\">ab</A> d<DT>\r\n"},
      {"markup and ampersands passed through",
       {"<b>Bold</b> & \"co\"\n", "a.html?x=1&y=\"2\"\n", "<i>it</i> &amp; &\n"},
       "<A HREF=\"a.html?x=1&y=\"2\"\"><b>Bold</b> & \"co\"</A> <i>it</i> &amp; &<DT>\r\n"},
      {"blanks kept",
       {"  Spaced \t\n", " u \n", "  d  \n"},
       "<A HREF=\" u \">  Spaced \t</A>   d  <DT>\r\n"},
      {"bytes from 0x80 up kept",
       {"Caf\xE9 \xFF\n", "\x80\x8D\n", "\xC9t\xE9\n"},
       "<A HREF=\"\x80\x8D\">Caf\xE9 \xFF</A> \xC9t\xE9<DT>\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_for({c.link}), kHead + c.line + kTail);
  }
}

TEST(FormatLinkPage, EntriesInListOrder) {
  EXPECT_EQ(page_for({{"Zoo\n", "z.html\n", "Animals\n"},
                      {"Apple\n", "a.html\n", "*\n"},
                      {"middle\n", "m.html\n", "\n"}}),
            kHead +
                "<A HREF=\"z.html\">Zoo</A> Animals<DT>\r\n"
                "<A HREF=\"a.html\">Apple</A><DT>\r\n"
                "<A HREF=\"m.html\">middle</A> <DT>\r\n" +
                kTail);
}

// The line of an entry whose fields are the given pointers, as the reader
// may leave them: into bytes that go on past each field's text.  Written
// through the file sink with a buffer of `buffer_size` bytes.
std::string line_for(const char* title, const char* url, const char* description,
                     std::size_t buffer_size = kOddBuffer) {
  reset_link_list();
  append_link("", "", "");
  link_storage.records[0] = LinkRecord{title, url, description};
  const std::string page = page_through_file(link_list, buffer_size);
  if (!page.starts_with(kHead) || !page.ends_with(kTail) ||
      page.size() < kHead.size() + kTail.size())
    return "not a page: " + page;
  return page.substr(kHead.size(), page.size() - kHead.size() - kTail.size());
}

std::string line_of_texts(const std::string& title, const std::string& url,
                          const std::string& description) {
  return "<A HREF=\"" + url + "\">" + title + "</A> " + description + "<DT>\r\n";
}

// The texts of a link file as read into memory, with the fields pointing
// into them.  Each text ends at its first CR, LF, NUL or 0x0E; the bytes
// after it belong to other lines and must not reach the page.
TEST(FormatLinkPage, FieldsInsideTheFileText) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t title, url, description;  // offsets into text
    std::string line;
  };
  const std::string after(70, 'x');  // more than a whole block of other bytes
  static std::vector<Case> cases;    // the records point into these
  cases = {
      {"CR LF ends", "Home\r\nindex.html\r\nStart here\r\nNext\r\n" + after, 0, 6, 18,
       "<A HREF=\"index.html\">Home</A> Start here<DT>\r\n"},
      {"LF ends", "Home\nindex.html\nStart here\nNext\n" + after, 0, 5, 16,
       "<A HREF=\"index.html\">Home</A> Start here<DT>\r\n"},
      {"CR alone ends", "Ho\rme\nin\rdex\nSt\rart\n" + after, 0, 6, 13,
       "<A HREF=\"in\">Ho</A> St<DT>\r\n"},
      {"NUL ends", std::string("Ho\0me\nin\0dex\nSt\0art\n", 20) + after, 0, 6, 13,
       "<A HREF=\"in\">Ho</A> St<DT>\r\n"},
      {"0x0E before the CR LF", "Ti\x0etle\r\nu\x0erl\r\nde\x0esc\r\n" + after, 0, 8, 14,
       "<A HREF=\"u\">Ti</A> de<DT>\r\n"},
      {"empty texts", "\r\n\n\r\n" + after, 0, 2, 3, "<A HREF=\"\"></A> <DT>\r\n"},
      {"hidden description", "T\r\nu\r\n*shown nowhere\r\n" + after, 0, 3, 6,
       "<A HREF=\"u\">T</A><DT>\r\n"},
      {"texts longer than a block", after + "1\r\n" + after + "2\n" + after + "3\r\nend", 0, 73,
       145, line_of_texts(after + "1", after + "2", after + "3")},
      {"one text in another's place", "Title\r\n" + after, 0, 0, 0,
       "<A HREF=\"Title\">Title</A> Title<DT>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* text = c.text.c_str();
    EXPECT_EQ(line_for(text + c.title, text + c.url, text + c.description), c.line);
  }
  reset_link_list();
}

// The stop byte at every offset from 0 to 40 and at every place within a
// 16-byte block, among bytes close to the stop bytes in value.
TEST(FieldText, EveryStopByteAtEveryOffset) {
  const std::string near_stops = "\x01\x09\x0b\x0c\x0f\x10\x8a\x8d\x8e\x80\377a*";
  alignas(16) static char buffer[16 + 41 + 80];
  for (char stop : {'\0', '\n', '\r', '\x0e'}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t shift = 0; shift < 16; ++shift) {
        std::memset(buffer, 'z', sizeof buffer);
        char* field = buffer + shift;
        for (std::size_t i = 0; i < length; ++i)
          field[i] = near_stops[(i * 7 + shift) % near_stops.size()];
        field[0] = length > 0 ? 'A' : field[0];  // a leading '*' would hide the description
        field[length] = stop;
        SCOPED_TRACE("stop " + std::to_string(stop) + ", length " + std::to_string(length) +
                     ", shift " + std::to_string(shift));
        const std::string text(field, length);
        ASSERT_EQ(line_for(field, field, field), line_of_texts(text, text, text));
      }
    }
  }
  reset_link_list();
}

// Fields whose stop byte is the last readable byte, as at the end of a
// mapped file: writing the page may not read past it.
TEST(FieldText, FieldsEndingAtTheLastByteOfMemory) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (char stop : {'\0', '\n', '\r', '\x0e'}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      SCOPED_TRACE("stop " + std::to_string(stop) + ", length " + std::to_string(length));
      char* field = page.end() - length - 1;
      for (std::size_t i = 0; i < length; ++i)
        field[i] = static_cast<char>('a' + i % 26);
      field[length] = stop;
      const std::string text(field, length);
      ASSERT_EQ(line_for(field, field, field), line_of_texts(text, text, text));
      if (length > 0) {
        field[0] = '*';
        std::string hidden = text;
        hidden[0] = '*';
        ASSERT_EQ(line_for(field, field, field),
                  "<A HREF=\"" + hidden + "\">" + hidden + "</A><DT>\r\n");
      }
    }
  }
  reset_link_list();
}

// Lines around 4 KiB, the size of a memory page, with the long text in each
// field.
TEST(FormatLinkPage, LinesAroundTheSizeOfAMemoryPage) {
  for (std::size_t size = 4000; size <= 4200; size += 3) {
    const std::string long_text(size, 'L');
    SCOPED_TRACE("size " + std::to_string(size));
    const std::vector<std::vector<std::string>> fields = {
        {long_text, "u", "d"},
        {"t", long_text, "d"},
        {"t", "u", long_text},
        {long_text.substr(0, size / 2), long_text.substr(size / 2), "d"}};
    for (const std::vector<std::string>& f : fields)
      EXPECT_EQ(page_for({{f[0] + "\n", f[1] + "\n", f[2] + "\n"}}),
                kHead + line_of_texts(f[0], f[1], f[2]) + kTail);
  }
}

// A fresh folder to write pages into, removed with them afterwards.
class PageFile : public ::testing::Test {
 protected:
  std::string page_path() const { return dir_.file("page.html"); }

  // Nothing but the page is left in the folder.
  void expect_only_the_page() const { EXPECT_EQ(list_dir(dir_.path()), Names{"page.html"}); }

  // Writes the page for the process-wide list into page_path() through the
  // file sink with a buffer of `buffer_size` bytes, and returns what the
  // file holds.  The bytes after the buffer must stay as they were.
  std::string write_with_buffer(std::size_t buffer_size) {
    constexpr std::size_t kGuard = 64;
    std::vector<char> memory(buffer_size + kGuard, '\x5a');
    ReplacementFile file;
    EXPECT_TRUE(file.open(page_path()));
    EXPECT_TRUE(write_page_to_file(link_list, file, std::span<char>(memory.data(), buffer_size)));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(std::string(memory.data() + buffer_size, kGuard), std::string(kGuard, '\x5a'))
        << "written past the end of the buffer";
    return read_file(page_path());
  }

  TempDir dir_;
};

// Buffers from a single byte up to a few KiB, so that the end of the buffer
// falls at every place in a line and in the 32-byte blocks that fields are
// copied in, with fields shorter and longer than the buffer and longer than
// a memory page.
TEST_F(PageFile, SmallBuffersGiveTheWholePage) {
  std::vector<Link> links;
  for (std::size_t length : {0, 1, 5, 31, 32, 33, 63, 64, 65, 100, 4095, 4096, 4097, 4128, 5000}) {
    const std::string text(length, 'x');
    links.push_back({"T" + text + "\n", text + "\n", "d" + text + "\n"});
    links.push_back({text + "\n", "u" + text + "\r\n", "*" + text + "\n"});
  }
  links.push_back({"Shift\x0eOut\n", "cut\x0ehere\n", "and\x0ehere\n"});
  links.push_back({"last", "without", "line feed"});

  for (std::size_t buffer_size : {1, 2, 7, 31, 32, 33, 64, 4095, 4096, 4097}) {
    // A first entry of each length up to 33 moves all that follows by
    // every offset within a block.
    for (std::size_t shift = 0; shift < std::min<std::size_t>(buffer_size, 34); ++shift) {
      SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", shift " + std::to_string(shift));
      std::vector<Link> shifted = {{"s\n", std::string(shift, 'p') + "\n", "*\n"}};
      shifted.insert(shifted.end(), links.begin(), links.end());
      fill_list(shifted);
      const std::string written = write_with_buffer(buffer_size);
      ASSERT_EQ(written.size(), model_page(shifted).size());
      ASSERT_TRUE(written == model_page(shifted));
    }
  }
  expect_only_the_page();
}

// The program's own buffer with the page reaching about 4 KiB before its
// end just ahead of a line of about 4 KiB, then many lines after it: the
// line must neither run past the buffer nor stop it being handed on.
TEST_F(PageFile, LineAcrossTheEndOfTheProgramsBuffer) {
  constexpr std::size_t kEntryFixed = 22;  // the bytes of a line besides its fields
  for (std::size_t line : {4096, 4097, 4100, 4102, 4128, 5000}) {
    for (int from_end : {4097, 4096, 4095, 4064}) {
      SCOPED_TRACE("line " + std::to_string(line) + " from " + std::to_string(from_end) +
                   " bytes before the end");
      // Lines of 23 bytes, then one of 23 to 45 bytes, up to where the
      // long line begins.
      const std::size_t before =
          kPageBufferSize - static_cast<std::size_t>(from_end) - kHead.size() - 23;
      std::vector<Link> links(before / 23, {"a\n", "u\n", "*\n"});
      links.push_back({"a\n", std::string(1 + before % 23, 'u') + "\n", "*\n"});
      links.push_back({"b\n", std::string(line - kEntryFixed - 1, 'v') + "\n", "*\n"});
      links.insert(links.end(), 2000, {"c\n", "x\n", "*\n"});
      fill_list(links);
      write_link_page(page_path().c_str());
      const std::string expected = model_page(links);
      ASSERT_EQ(expected.find("<A HREF=\"v"), kPageBufferSize - static_cast<std::size_t>(from_end));
      const std::string written = read_file(page_path());
      ASSERT_EQ(written.size(), expected.size());
      ASSERT_TRUE(written == expected);
    }
  }
  expect_only_the_page();
}

// Entries read from a mapped plain link file are written from the nodes
// that say where their lines lie: lines of the sizes around the 16- and
// 32-byte blocks and up to the most a node holds, CR LF and LF ends and
// hidden descriptions, through buffers from the least the block copy
// needs up to the program's own, so that the end of the buffer falls at
// every place in the lines.
TEST_F(PageFile, PlainFileEntriesGiveTheWholePage) {
  static const char kBytes[] = "aZ_ <&\"\t\x80\xff*";
  const std::size_t sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 200, 254, 255};
  std::mt19937 rng(9);
  // `first`, then `size` bytes drawn from kBytes, then a line feed.
  const auto line = [&](const char* first, std::size_t size) {
    std::string t(first);
    for (std::size_t i = 0; i < size; ++i)
      t += kBytes[rng() % (sizeof kBytes - 1)];
    t += '\n';
    return t;
  };
  std::vector<Link> links;
  std::string file_text;
  for (int i = 0; i < 600; ++i) {
    const std::string end = rng() % 3 == 0 ? "\r\n" : "\n";
    Link l{line("T", sizes[rng() % std::size(sizes)] - 1),
           line("", sizes[rng() % std::size(sizes)]),
           line(i % 4 == 0 ? "*" : "d", sizes[rng() % std::size(sizes)] - 1)};
    file_text += l.title.substr(0, l.title.size() - 1) + end + l.url.substr(0, l.url.size() - 1) +
                 end + l.description.substr(0, l.description.size() - 1) + end +
                 (i % 5 == 0 ? end : "");
    links.push_back(l);
  }
  const TempDir input_dir;
  write_file(input_dir.file("links.txt"), file_text);
  ASSERT_NO_FATAL_FAILURE(read_link_file_quietly(input_dir.file("links.txt")));
  ASSERT_TRUE(link_storage.source.mapped());
  ASSERT_EQ(link_list.tail - link_list.head, static_cast<std::ptrdiff_t>(links.size()));
  for (const LinkNode* n = link_list.head; n != link_list.tail; ++n)
    ASSERT_TRUE(n->in_file());

  const std::string expected = model_page(links);
  for (std::size_t buffer_size : {32, 33, 47, 64, 255, 256, 300, 1000, 4096}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    const std::string written = write_with_buffer(buffer_size);
    ASSERT_EQ(written.size(), expected.size());
    ASSERT_TRUE(written == expected);
  }
  write_link_page(page_path().c_str());
  EXPECT_TRUE(read_file(page_path()) == expected);
  expect_only_the_page();
}

// The file gets exactly the formatted page, also when the page is far larger
// than the program's buffer and holds a field larger than that buffer, and
// an older, longer page under the same name is gone.
TEST_F(PageFile, FileHoldsTheFormattedPage) {
  write_file(page_path(), "an older, longer page that must be gone entirely afterwards\n");

  reset_link_list();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> len(0, 600);
  for (int i = 0; i < 6000; ++i) {
    std::string title =
        "Title " + std::to_string(i) + std::string(static_cast<std::size_t>(len(rng)), 't');
    append_link(title + "\n", "https://example.org/" + std::to_string(i) + "\n",
                i % 3 == 0 ? "*\n" : std::string(static_cast<std::size_t>(len(rng)), 'd') + "\n");
    if (i == 3000)
      append_link("Huge\n", std::string(3u << 20, 'h') + "\n", "*\n");
  }
  const std::string expected = page_through_file(link_list, 4097);
  ASSERT_GT(expected.size(), 5u << 20);

  write_link_page(page_path().c_str());
  const std::string written = read_file(page_path());
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  expect_only_the_page();
}

// Fields that end right before a memory page closed to every access,
// written through a buffer with room for the 32-byte blocks that fields are
// copied in, so that the block copy runs up to the end of the open page,
// from every place in a block: it may read past a field's end only within
// the field's own memory page.
TEST(FieldText, BlockCopyStopsAtTheLastByteOfMemory) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (std::size_t buffer_size : {32, 4096}) {
    for (char stop : {'\0', '\n', '\r', '\x0e'}) {
      for (std::size_t length = 0; length <= 100; ++length) {
        SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", stop " + std::to_string(stop) +
                     ", length " + std::to_string(length));
        char* field = page.end() - length - 1;
        for (std::size_t i = 0; i < length; ++i)
          field[i] = static_cast<char>('a' + i % 26);
        field[length] = stop;
        const std::string text(field, length);
        ASSERT_EQ(line_for(field, field, field, buffer_size), line_of_texts(text, text, text));
      }
    }
  }
  reset_link_list();
}

#ifndef _WIN32
// The file-size limit as it was before a test lowered it, which the
// SIGXFSZ handler below puts back.
struct rlimit file_size_limit_before;

extern "C" void lift_file_size_limit(int) { setrlimit(RLIMIT_FSIZE, &file_size_limit_before); }
#endif

// A failed write is not forgotten when the writes after it would succeed:
// the page is reported as not written, and nothing more goes to the file.
// The first write of the page meets the file-size limit part way, and the
// signal that the failed write brings lifts the limit again at once.
TEST_F(PageFile, FailedWriteIsNotForgottenWhenLaterOnesWouldSucceed) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX file-size limit";
#else
  fill_list(std::vector<Link>(2000, {"Title\n", "https://example.org/\n", "About it.\n"}));
  constexpr rlim_t kLimit = 1000;
  std::vector<char> buffer(4096);
  ReplacementFile file;
  ASSERT_TRUE(file.open(page_path()));
  std::string temp;
  for (const std::string& n : list_dir(dir_.path()))
    if (is_temp_name(n))
      temp = dir_.file(n);
  ASSERT_NE(temp, "");

  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &file_size_limit_before), 0);
  if (file_size_limit_before.rlim_cur != RLIM_INFINITY &&
      file_size_limit_before.rlim_cur < (rlim_t{1} << 20))
    GTEST_SKIP() << "the file-size limit here is too low already";
  struct sigaction lift = {}, signal_before;
  lift.sa_handler = lift_file_size_limit;
  sigemptyset(&lift.sa_mask);
  ASSERT_EQ(sigaction(SIGXFSZ, &lift, &signal_before), 0);
  struct rlimit low = file_size_limit_before;
  low.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const bool written = write_page_to_file(link_list, file, std::span<char>(buffer));
  struct rlimit after;
  getrlimit(RLIMIT_FSIZE, &after);
  setrlimit(RLIMIT_FSIZE, &file_size_limit_before);
  sigaction(SIGXFSZ, &signal_before, nullptr);

  EXPECT_EQ(after.rlim_cur, file_size_limit_before.rlim_cur) << "the limit was never met";
  EXPECT_FALSE(written);
  struct stat st;
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kLimit));
  file.discard();
  EXPECT_EQ(list_dir(dir_.path()), Names{});
#endif
}

}  // namespace
