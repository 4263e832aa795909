// The page writer: the exact bytes of the link page, and of each field's
// text on it, wherever the field ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "read/link_list.h"
#include "support/list_util.h"
#include "support/test_util.h"

using namespace std::string_literals;

namespace {

using Link = ModelEntry;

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

// An entry held by its node, as the lines of a mapped link file are, whose
// three lines end right before a memory page closed to every access, the
// last line feed being the last byte there: the lines are copied in 32-byte
// blocks, which may read past a line's end only within the memory page.
// One line at a time is long, from 0 to 100 bytes, so that its blocks start
// at every place near the end of the page.
TEST(FieldText, LinesOfTheFileCopiedUpToTheLastByteOfMemory) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  char* const memory = page.end() - kMemoryPage;
  for (int which = 0; which < 3; ++which) {
    for (std::size_t length = 0; length <= 100; ++length) {
      std::size_t sizes[3] = {0, 0, 0};
      sizes[which] = length;
      SCOPED_TRACE("line " + std::to_string(which) + " of " + std::to_string(length) + " bytes");
      std::string lines[3];
      char* at = page.end() - (sizes[0] + sizes[1] + sizes[2] + 3);
      char* const title = at;
      for (int i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < sizes[i]; ++j)
          lines[i] += static_cast<char>('a' + (i * 7 + j) % 26);
        std::memcpy(at, lines[i].data(), sizes[i]);
        at += sizes[i];
        *at++ = '\n';
      }
      LinkNode node{};
      node.place = static_cast<std::uint32_t>(title - memory);
      node.title_size = static_cast<std::uint8_t>(sizes[0]);
      node.url_size = static_cast<std::uint8_t>(sizes[1]);
      node.description_size = static_cast<std::uint8_t>(sizes[2]);
      node.flags = LinkNode::kInFile;
      const LinkList list{&node, &node + 1, memory, nullptr};
      ASSERT_EQ(page_through_file(list, 4096),
                kHead + line_of_texts(lines[0], lines[1], lines[2]) + kTail);
    }
  }
}

}  // namespace
