// The page writer: the exact bytes of the link page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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
