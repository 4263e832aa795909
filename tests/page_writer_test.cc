// The page writer: the exact bytes of the link page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "link_list.h"
#include "page_writer.h"

using namespace std::string_literals;

namespace {

const std::string kHead = "<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n</HEAD>\r\n<BODY>\r\n\r\n";
const std::string kTail = "\r\n</BODY>\r\n</HTML>";

struct Link {
  std::string title;
  std::string url;
  std::string description;
};

std::string page_for(const std::vector<Link>& links) {
  reset_link_list();
  for (const Link& l : links)
    append_link(l.title, l.url, l.description);
  std::string page;
  format_link_page(link_list, page);
  return page;
}

TEST(FormatLinkPage, EmptyListGivesHeadAndTail) {
  EXPECT_EQ(page_for({}),
            "<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
            "\r\n\r\n</BODY>\r\n</HTML>");
}

TEST(FormatLinkPage, SingleHomeEntry) {
  EXPECT_EQ(page_for({{"Home\n", "index.html\n", "*\n"}}),
            "<HTML>\r\n"
            "<HEAD>\r\n"
            "<TITLE>Sorted URLs</TITLE>\r\n"
            "</HEAD>\r\n"
            "<BODY>\r\n"
            "\r\n"
            "<A HREF=\"index.html\">Home</A><DT>\r\n"
            "\r\n"
            "</BODY>\r\n"
            "</HTML>");
}

TEST(FormatLinkPage, AppendsToWhatIsThere) {
  reset_link_list();
  std::string page = "before";
  format_link_page(link_list, page);
  EXPECT_EQ(page, "before" + kHead + kTail);
}

struct LineCase {
  const char* name;
  Link link;
  std::string line;  // the entry's line on the page
};

TEST(FormatLinkPage, EntryLinesFromTable) {
  const std::vector<LineCase> cases = {
      {"plain description", {"T\n", "u.html\n", "About it.\n"},
       "<A HREF=\"u.html\">T</A> About it.<DT>\r\n"},
      {"lone asterisk", {"T\n", "u\n", "*\n"}, "<A HREF=\"u\">T</A><DT>\r\n"},
      {"asterisk and more", {"T\n", "u\n", "*x\n"}, "<A HREF=\"u\">T</A><DT>\r\n"},
      {"asterisk without line feed", {"T\n", "u\n", "*"}, "<A HREF=\"u\">T</A><DT>\r\n"},
      {"asterisk after a blank is shown", {"T\n", "u\n", " *x\n"},
       "<A HREF=\"u\">T</A>  *x<DT>\r\n"},
      {"empty description", {"T\n", "u\n", ""}, "<A HREF=\"u\">T</A> <DT>\r\n"},
      {"lone line feed description", {"T\n", "u\n", "\n"}, "<A HREF=\"u\">T</A> <DT>\r\n"},
      {"empty url", {"T\n", "", "d\n"}, "<A HREF=\"\">T</A> d<DT>\r\n"},
      {"lone line feed url", {"T\n", "\n", "d\n"}, "<A HREF=\"\">T</A> d<DT>\r\n"},
      {"fields without line feed", {"Last", "l.html", "end"},
       "<A HREF=\"l.html\">Last</A> end<DT>\r\n"},
      {"0x0E cuts every field", {"Ti\x0E" "tle\n", "u\x0E" "rl\n", "de\x0E" "sc\n"},
       "<A HREF=\"u\">Ti</A> de<DT>\r\n"},
      {"0x0E first", {"\x0E" "T\n", "\x0E" "u\n", "\x0E" "d\n"}, "<A HREF=\"\"></A> <DT>\r\n"},
      {"CR ends a field as its line feed", {"a\r\nb\n", "u\r\n", "d\r\n"}, "<A HREF=\"u\">a</A> d<DT>\r\n"},
      {"text stops at the first line feed", {"ab\ncd\n", "u\nv\n", "d\ne"},
       "<A HREF=\"u\">ab</A> d<DT>\r\n"},
      {"markup and ampersands passed through",
       {"<b>Bold</b> & \"co\"\n", "a.html?x=1&y=\"2\"\n", "<i>it</i> &amp; &\n"},
       "<A HREF=\"a.html?x=1&y=\"2\"\"><b>Bold</b> & \"co\"</A> <i>it</i> &amp; &<DT>\r\n"},
      {"blanks kept", {"  Spaced \t\n", " u \n", "  d  \n"},
       "<A HREF=\" u \">  Spaced \t</A>   d  <DT>\r\n"},
      {"bytes from 0x80 up kept", {"Caf\xE9 \xFF\n", "\x80\x8D\n", "\xC9t\xE9\n"},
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
// may leave them: into bytes that go on past each field's text.
std::string line_for(const char* title, const char* url, const char* description) {
  reset_link_list();
  append_link("", "", "");
  link_storage.records[0] = LinkRecord{title, url, description};
  std::string page;
  format_link_page(link_list, page);
  if (page.size() < kHead.size() + kTail.size() || page.compare(0, kHead.size(), kHead) != 0 ||
      page.compare(page.size() - kTail.size(), kTail.size(), kTail) != 0)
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
TEST(FieldLength, EveryStopByteAtEveryOffset) {
  const std::string near_stops = "\x01\x09\x0b\x0c\x0f\x10\x8a\x8d\x8e\x80\xff" "a*";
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
        ASSERT_EQ(field_length(field), length);
        const std::string text(field, length);
        ASSERT_EQ(line_for(field, field, field), line_of_texts(text, text, text));
      }
    }
  }
  reset_link_list();
}

// Two pages of memory, the second closed to every access, so that reading a
// byte past the end of the first one faults.
class GuardedPage {
 public:
  GuardedPage() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_ = info.dwPageSize;
    void* p = VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    if (p != nullptr && VirtualProtect(static_cast<char*>(p) + size_, size_, PAGE_NOACCESS, &old))
      base_ = static_cast<char*>(p);
#else
    size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED && mprotect(static_cast<char*>(p) + size_, size_, PROT_NONE) == 0)
      base_ = static_cast<char*>(p);
#endif
  }
  ~GuardedPage() {
#ifdef _WIN32
    if (base_ != nullptr)
      VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_ != nullptr)
      munmap(base_, 2 * size_);
#endif
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool ok() const { return base_ != nullptr; }
  char* end() const { return base_ + size_; }  // the first byte that faults

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
};

// Fields whose stop byte is the last readable byte, as at the end of a
// mapped file: neither the length nor the page may read past it.
TEST(FieldLength, FieldsEndingAtTheLastByteOfMemory) {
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
      ASSERT_EQ(field_length(field), length);
      ASSERT_EQ(line_for(field, field, field), line_of_texts(text, text, text));
      if (length > 0) {
        field[0] = '*';
        const std::string hidden = "*" + text.substr(1);
        ASSERT_EQ(line_for(field, field, field),
                  "<A HREF=\"" + hidden + "\">" + hidden + "</A><DT>\r\n");
      }
    }
  }
  reset_link_list();
}

// Lines about as long as the room the writer lays a line out in (4 KiB),
// shorter, just as long and longer, with the long text in each field.
TEST(FormatLinkPage, LinesAroundTheSizeLaidOutInOneGo) {
  for (std::size_t size = 4000; size <= 4200; size += 3) {
    const std::string long_text(size, 'L');
    SCOPED_TRACE("size " + std::to_string(size));
    const std::vector<std::vector<std::string>> fields = {
        {long_text, "u", "d"}, {"t", long_text, "d"}, {"t", "u", long_text},
        {long_text.substr(0, size / 2), long_text.substr(size / 2), "d"}};
    for (const std::vector<std::string>& f : fields)
      EXPECT_EQ(page_for({{f[0] + "\n", f[1] + "\n", f[2] + "\n"}}),
                kHead + line_of_texts(f[0], f[1], f[2]) + kTail);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file gets exactly the formatted page, also when the page is far larger
// than the writer's buffer and holds a field larger than that buffer.
TEST(WriteLinkPage, FileHoldsTheFormattedPage) {
  std::random_device rd;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cobweave-unit-" + std::to_string(rd()));
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::filesystem::path out = dir / "page.html";
  {
    std::ofstream old(out, std::ios::binary);
    old << "an older, longer page that must be gone entirely afterwards\n";
  }

  reset_link_list();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> len(0, 600);
  for (int i = 0; i < 6000; ++i) {
    std::string title = "Title " + std::to_string(i) + std::string(static_cast<std::size_t>(len(rng)), 't');
    append_link(title + "\n", "https://example.org/" + std::to_string(i) + "\n",
                i % 3 == 0 ? "*\n" : std::string(static_cast<std::size_t>(len(rng)), 'd') + "\n");
    if (i == 3000)
      append_link("Huge\n", std::string(3u << 20, 'h') + "\n", "*\n");
  }
  std::string expected;
  format_link_page(link_list, expected);
  ASSERT_GT(expected.size(), 5u << 20);

  write_link_page(out.string().c_str());
  const std::string written = read_file(out);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  // Nothing but the page is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
