// End-to-end tests: the built program run as a child on small link files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

// The permission bits of the file at `path`.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Link file and page of `count` entries, stored in reverse title order so
// that ordering has work to do; each page line is about 100 bytes.
struct BigLinks {
  std::string input;
  std::string page;
};

BigLinks big_links(int count) {
  BigLinks big;
  std::vector<std::string> lines(static_cast<std::size_t>(count));
  for (int i = count - 1; i >= 0; --i) {
    std::string n = std::to_string(1000000 + i);
    std::string title = "Entry " + n;
    std::string url = "https://example.org/links/" + n + "/index.html";
    std::string text = "description of the link with the number " + n;
    big.input += title + "\n" + url + "\n" + text + "\n\n";
    lines[static_cast<std::size_t>(i)] =
        "<A HREF=\"" + url + "\">" + title + "</A> " + text + "<DT>";
  }
  big.page = page_with_lines(lines);
  return big;
}

// --- the plain runs ---

TEST(Run, TypicalLinkFileBecomesOrderedPage) {
  TempDir dir;
  write_file(dir.file("links.txt"),
             "\n"
             "banana Split\r\n"
             "http://example.org/banana\r\n"
             "Cold and sweet\r\n"
             "\r\n\n"
             "Apple\n"
             "https://example.org/apple?a=1&b=2\n"
             "*\n"
             "\n"
             "apple\n"
             "https://example.org/apple2\n"
             "*no description shown\n"
             "Cherry <b>tart</b>\n"
             "\n"
             "cherry.html\n"
             "  padded description  \n"
             "_underscore\n"
             "u.html\n"
             "after the letters\n"
             "\n\n"
             "Zebra\n"
             "z.html\n"
             "last entry without a line feed");
  RunResult r = run_tool(in_dir(dir, {"links.txt", "sorted"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), complete_run("links.txt", "sorted.html"));
  EXPECT_EQ(read_file(dir.file("sorted.html")),
            page_with_lines({
                "<A HREF=\"https://example.org/apple?a=1&b=2\">Apple</A><DT>",
                "<A HREF=\"https://example.org/apple2\">apple</A><DT>",
                "<A HREF=\"http://example.org/banana\">banana Split</A> Cold and sweet<DT>",
                "<A HREF=\"cherry.html\">Cherry <b>tart</b></A>   padded description  <DT>",
                "<A HREF=\"z.html\">Zebra</A> last entry without a line feed<DT>",
                "<A HREF=\"u.html\">_underscore</A> after the letters<DT>",
            }));
  EXPECT_EQ(list_dir(dir.path()), (Names{"links.txt", "sorted.html"}));
}

// The page lands under the second argument with ".html" added, whatever
// the name already ends in and however long it is, and where that is the
// link file's own name the page replaces it.
TEST(Run, PageLandsUnderTheNameGivenWithHtmlAdded) {
  struct Case {
    const char* what;
    std::string input;   // the link file's name
    std::string output;  // the second argument
    Names folders;       // made first, in this order
    Names left;          // what the page's folder holds afterwards
  };
  const std::string a(100, 'a'), ab = a + "/" + std::string(100, 'b'), long_name(100, 'p');
  const Case cases[] = {
      {"a name that ends in .html already",
       "in.txt",
       "page.html",
       {},
       {"in.txt", "page.html.html"}},
      {"the link file's own name", "x.html", "x", {}, {"x.html"}},
      {"a path longer than 252 bytes",
       "in.txt",
       ab + "/" + long_name,
       {a, ab},
       {long_name + ".html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& folder : c.folders)
      ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0777), 0);
    write_file(dir.file(c.input), kSmallLinks);
    const std::string page = c.output + ".html";
    RunResult r = run_tool(in_dir(dir, {c.input, c.output}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err), complete_run(c.input, page));
    EXPECT_EQ(read_file(dir.file(page)), kSmallPage);
    const std::size_t slash = page.rfind('/');
    EXPECT_EQ(list_dir(slash == std::string::npos ? dir.path() : dir.file(page.substr(0, slash))),
              c.left);
  }
}

// --- refused runs ---

TEST(Run, WrongArgumentCountGetsUsage) {
  const std::string usage = crlf(
      "Wrong number of command line arguments.\n"
      "Must be in the form: cobweave input output.\n"
      "Example: cobweave list.txt sorted\n"
      "The output file argument should contain no extension. I'll add the .html .\n"
      "Refer to the readme.txt file for info on how the input file should be formatted.\n");
  const std::vector<std::vector<std::string>> cases = {{}, {"in.txt"}, {"in.txt", "page", "extra"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    RunResult r = run_tool(in_dir(dir, args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err), usage);
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt"}));
  }
}

TEST(Run, MissingInputIsReported) {
  TempDir dir;
  RunResult r = run_tool(in_dir(dir, {"missing.txt", "page"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), crlf("Cannot find input file missing.txt.\n"));
  EXPECT_EQ(list_dir(dir.path()), Names{});
}

// A link file the runner may not read cannot be opened either, and is
// reported as one that is not there.  Root may read any file, so as root
// the run is that of an ordinary user.
TEST(Run, InputTheRunnerMayNotReadIsReportedAsNotFound) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX permission bits here";
  constexpr long long kUser = 65534;
  TempDir dir;
  write_file(dir.file("in.txt"), kSmallLinks);
  ASSERT_EQ(chmod(dir.file("in.txt").c_str(), 0), 0);
  RunOptions options = in_dir(dir, {"in.txt", "page"});
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (!user_can_enter(kUser, kUser, dir.path()))
      GTEST_SKIP()
          << "needs the test folder " << dir.path() << " open to user " << kUser
          << " here (a folder above it is closed to others; set TMPDIR to one that is not)";
    options.uid = kUser;
    options.gid = kUser;
  }
  RunResult r = run_tool(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), crlf("Cannot find input file in.txt.\n"));
  EXPECT_EQ(list_dir(dir.path()), Names{"in.txt"});
}

// What a folder holds, for checking that a run changed nothing: each name
// with the target of a link, the bytes of a file or the listing of a folder.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const std::string& name : list_dir(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char link[4096] = {};
      const ssize_t n = readlink(path.c_str(), link, sizeof link);
      seen[name] =
          n < 0 ? "unreadable link" : "link to " + std::string(link, static_cast<std::size_t>(n));
    } else if (S_ISDIR(st.st_mode)) {
      seen[name] = "folder of " + testing::PrintToString(list_dir(path));
    } else {
      seen[name] = "file of " + read_file(path);
    }
  }
  return seen;
}

// A page the system will not open for writing cannot be made, and nothing
// at all is changed: no link is replaced by the page, no file written.  One
// test for each way, so that a way that cannot be set up here shows as
// skipped with its reason.
struct UnmakableCase {
  const char* name;
  const char* what;
  const char* output;
  // Sets up the folder; false where the case cannot be made here.
  bool (*setup)(const TempDir& dir);
  const char* posix_only;  // the POSIX trait the case stands on, or null
};

bool plant_link(const TempDir& dir, const std::string& from, const std::string& to) {
  return symlink(to.c_str(), dir.file(from).c_str()) == 0;
}

const std::string kLongName(300, 'p');

const UnmakableCase kUnmakableCases[] = {
    {"MissingFolder", "its folder is missing", "nofolder/page", nullptr, nullptr},
    {"FolderOfItsName", "a folder has its name", "taken",
     [](const TempDir& dir) { return mkdir(dir.file("taken.html").c_str(), 0777) == 0; }, nullptr},
    {"LinkToItself", "a link to itself", "self",
     [](const TempDir& dir) { return plant_link(dir, "self.html", "self.html"); },
     "POSIX symbolic links"},
    {"LinksInALoop", "two links in a loop", "a",
     [](const TempDir& dir) {
       return plant_link(dir, "a.html", "b.html") && plant_link(dir, "b.html", "a.html");
     },
     "POSIX symbolic links"},
    {"ChainLongerThanTheSystemFollows", "a chain of links longer than the system follows", "l0",
     [](const TempDir& dir) {
       write_file(dir.file("real.html"), "old page\n");
       // l0.html -> l1.html -> ... -> l40.html -> real.html
       auto name = [](int i) { return std::string("l").append(std::to_string(i)).append(".html"); };
       bool made = plant_link(dir, name(40), "real.html");
       for (int i = 0; i < 40; ++i)
         made = made && plant_link(dir, name(i), name(i + 1));
       return made;
     },
     "POSIX symbolic links"},
    {"NameLongerThanTheFileSystemHolds", "a name longer than the file system holds",
     kLongName.c_str(), nullptr, nullptr},
    {"AppendOnlyPage", "an append-only page", "page",
     [](const TempDir& dir) {
       write_file(dir.file("page.html"), "old page\n");
       return std::system(("chattr +a " + dir.file("page.html") + " 2>/dev/null").c_str()) == 0;
     },
     "Linux file attributes"},
};

void PrintTo(const UnmakableCase& c, std::ostream* out) { *out << c.what; }

class UnmakablePage : public testing::TestWithParam<UnmakableCase> {};

TEST_P(UnmakablePage, IsReportedAndNothingChanges) {
  const UnmakableCase& c = GetParam();
  if (c.posix_only != nullptr && under_emulator())
    GTEST_SKIP() << "needs " << c.posix_only << " here";
  TempDir dir;
  write_file(dir.file("in.txt"), kSmallLinks);
  if (c.setup != nullptr && !c.setup(dir))
    GTEST_SKIP() << (geteuid() == 0 ? "needs a file system here that allows "
                                    : "needs root to set up ")
                 << c.what;
  const auto before = snapshot(dir.path());
  RunResult r = run_tool(in_dir(dir, {"in.txt", c.output}));
  const auto after = snapshot(dir.path());
  if (file_exists(dir.file("page.html")))
    std::system(("chattr -a " + dir.file("page.html") + " 2>/dev/null").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err),
            progress_to_writing("in.txt", std::string(c.output) + ".html") + "Error making output");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Run, UnmakablePage, testing::ValuesIn(kUnmakableCases),
                         [](const testing::TestParamInfo<UnmakableCase>& info) {
                           return std::string(info.param.name);
                         });

// --- lines of any length ---

TEST(Run, LongLinesAreReadWhole) {
  TempDir dir;
  const std::string title = "Long " + std::string(295, 't');
  const std::string url = "https://example.org/" + std::string(980, 'u');
  ASSERT_EQ(title.size(), 300u);
  ASSERT_EQ(url.size(), 1000u);
  write_file(dir.file("in.txt"), title + "\n" + url + "\n" + "its description\n\n" +
                                     "After\nafter.html\nthe next entry\n");
  RunResult r = run_tool(in_dir(dir, {"in.txt", "page"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
  EXPECT_EQ(read_file(dir.file("page.html")),
            page_with_lines({
                "<A HREF=\"after.html\">After</A> the next entry<DT>",
                "<A HREF=\"" + url + "\">" + title + "</A> its description<DT>",
            }));
}

// --- the page looks like a plain overwrite to the user ---

// A new page gets 0666 less the umask; an existing one keeps its mode.
TEST(Run, PageModeIsThatOfAPlainOverwrite) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX permission bits here";
  struct Case {
    mode_t umask;
    int old_mode;  // of the page that stands there before, or -1 for none
    mode_t mode;   // of the page afterwards
  };
  const Case cases[] = {
      {0, -1, 0666},     {022, -1, 0644},   {027, -1, 0640},   {077, -1, 0600},
      {022, 0640, 0640}, {022, 0600, 0600}, {022, 0664, 0664}, {022, 0604, 0604},
  };
  for (const Case& c : cases) {
    testing::Message trace;
    trace << "umask 0" << std::oct << c.umask;
    if (c.old_mode >= 0)
      trace << ", an old page of mode 0" << c.old_mode;
    SCOPED_TRACE(trace);
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    if (c.old_mode >= 0) {
      write_file(dir.file("page.html"), "old page\n");
      ASSERT_EQ(chmod(dir.file("page.html").c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    RunOptions options = in_dir(dir, {"in.txt", "page"});
    options.umask = static_cast<int>(c.umask);
    RunResult r = run_tool(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
    EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    EXPECT_EQ(mode_of(dir.file("page.html")), c.mode);
  }
}

// A page with a second hard link is one file under two names, and stays
// so: both names show the new page.  The replacing tests check this more
// closely but do not run against the Windows build; this one does.
TEST(Run, PageWithASecondLinkStaysOneFile) {
  TempDir dir;
  write_file(dir.file("in.txt"), kSmallLinks);
  write_file(dir.file("page.html"), "old page\n");
  ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
  RunResult r = run_tool(in_dir(dir, {"in.txt", "page"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
  EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
  EXPECT_EQ(read_file(dir.file("other.html")), kSmallPage);
  EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "other.html", "page.html"}));
}

TEST(Run, OutputThroughSymbolicLinkWritesItsTarget) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX symbolic links here";
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "the link's target exists" : "the link dangles");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    mkdir(dir.file("pages").c_str(), 0777);
    if (target_exists)
      write_file(dir.file("pages/real.html"), "old page\n");
    ASSERT_EQ(symlink("pages/real.html", dir.file("page.html").c_str()), 0);

    RunResult r = run_tool(in_dir(dir, {"in.txt", "page"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
    EXPECT_EQ(read_file(dir.file("pages/real.html")), kSmallPage);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("page.html").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char link[64] = {};
    EXPECT_EQ(readlink(dir.file("page.html").c_str(), link, sizeof link - 1), 15);
    EXPECT_STREQ(link, "pages/real.html");
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html", "pages"}));
    EXPECT_EQ(list_dir(dir.file("pages")), (Names{"real.html"}));
  }
}

// --- a link file that is not a regular file ---

// A FIFO cannot be mapped and is read in pieces into a buffer that grows;
// a link file of some megabytes makes it grow several times.
TEST(Run, LinkFileFromAFifoIsReadWhole) {
  TempDir dir;
  const BigLinks big = big_links(40000);
  ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  RunningTool running = start_tool(in_dir(dir, {"in.fifo", "page"}));
  // Opening blocks until the program opens the other end.
  FILE* fifo = std::fopen(dir.file("in.fifo").c_str(), "wb");
  ASSERT_NE(fifo, nullptr);
  EXPECT_EQ(std::fwrite(big.input.data(), 1, big.input.size(), fifo), big.input.size());
  std::fclose(fifo);
  RunResult r = finish_tool(running);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.fifo", "page.html"));
  EXPECT_TRUE(read_file(dir.file("page.html")) == big.page);
}

}  // namespace
