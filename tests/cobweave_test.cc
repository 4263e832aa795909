// End-to-end tests: the built program run as a child on small link files.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "run_tool.h"

namespace {

using Names = std::vector<std::string>;

// The head and tail are spelled out here rather than taken from page_writer.cc, so a change to
// kHeadStart, kHeadEnd or kTail there must be repeated here.
const std::string kHead = crlf("<HTML>\n<HEAD>\n<TITLE>Sorted URLs</TITLE>\n</HEAD>\n<BODY>\n\n");
const std::string kTail = crlf("\n</BODY>\n</HTML>");

// The page for entry lines given without their line ends.
std::string page(const std::vector<std::string>& entries) {
  // Adds the line end that kEntryEnd puts after `<DT>`, so callers give each entry up to and
  // including `<DT>`. With no entries the result is kHead + kTail.
  std::string out = kHead;
  for (const std::string& e : entries)
    out += e + "\r\n";
  return out + kTail;
}

// Standard error after the banner up to and including "Generating NAME .".
std::string progress_until_writing(const std::string& input, const std::string& page_name) {
  // The text stops right after a line end. Tests of failing runs append their error message bare,
  // because "Error making output" and "Error writing output" are expected without a line end of
  // their own.
  return crlf("Reading in " + input + ".\nRead in file.\nSorting links.\nGenerating " +
              page_name + " .\n");
}

std::string complete_run(const std::string& input, const std::string& page_name) {
  return progress_until_writing(input, page_name) + crlf("Done.\n");
}

// Overwrites `args` and `cwd` in the options, whatever the caller set there; the limits, umask and
// the like pass through. File names in `args` can thus be relative to the temporary folder, and
// the expected messages show them just as given.
RunResult run_in(const TempDir& dir, std::vector<std::string> args, RunOptions options = {}) {
  options.args = std::move(args);
  options.cwd = dir.path();
  return run_tool(options);
}

// Follows symbolic links, as stat() does. The mask keeps the permission, set-id and sticky bits
// and drops the file type. When stat() fails, the test is marked failed and the zeroed struct
// gives mode 0.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A small link file and its page, for the runs that are about where the page
// goes rather than what is on it.
const std::string kSmallInput = "Beta\nb.html\nsecond\nalpha\na.html\n*\n";
// Initialised by a call to page(), which reads kHead and kTail: those must stay defined above this
// line, since strings in one source file are constructed in order of definition. The entries swap
// places although 'B' sorts before 'a' in ASCII, so a page ordered by plain bytes would not match.
const std::string kSmallPage = page({
    "<A HREF=\"a.html\">alpha</A><DT>",
    "<A HREF=\"b.html\">Beta</A> second<DT>",
});

// Link file and page of `count` entries, stored in reverse title order so
// that ordering has work to do; each page line is about 100 bytes.
struct BigLinks {
  std::string input;
  std::string page;
};

// Numbers start at 1000000 so that all have seven digits for the counts used here, and the text
// order of the titles equals their numeric order. An entry takes 108 bytes of input and 126 bytes
// of page, so 200000 entries give about 21.6 MB and 25.2 MB.
BigLinks big_links(int count) {
  BigLinks big;
  std::vector<std::string> lines(static_cast<std::size_t>(count));
  // Runs downwards so that the input is stored last title first, while each page line goes to its
  // own index and `lines` ends up in ascending order. The index is signed, as `i >= 0` would hold
  // for every unsigned value.
  for (int i = count - 1; i >= 0; --i) {
    std::string n = std::to_string(1000000 + i);
    std::string title = "Entry " + n;
    std::string url = "https://example.org/links/" + n + "/index.html";
    std::string text = "description of the link with the number " + n;
    big.input += title + "\n" + url + "\n" + text + "\n\n";
    lines[static_cast<std::size_t>(i)] = "<A HREF=\"" + url + "\">" + title + "</A> " + text + "<DT>";
  }
  big.page = page(lines);
  return big;
}

// --- the plain runs ---

TEST(Run, TypicalLinkFileBecomesOrderedPage) {
  TempDir dir;
  // Mixes what the reader has to cope with: LF and CR LF line ends, blank lines before, between
  // and inside entries (see Cherry), descriptions starting with '*', and a last line without a
  // line feed.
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
  RunResult r = run_in(dir, {"links.txt", "sorted"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), complete_run("links.txt", "sorted.html"));
  // Titles are ordered without regard to case, as if in capitals: '_' (0x5F) comes after 'Z'
  // (0x5A) but would come before 'z' (0x7A), so _underscore stands last. Markup and '&' pass
  // through unchanged. The padded description keeps its two leading blanks, which with the blank
  // the writer adds makes three.
  EXPECT_EQ(read_file(dir.file("sorted.html")),
            page({
                "<A HREF=\"https://example.org/apple?a=1&b=2\">Apple</A><DT>",
                "<A HREF=\"https://example.org/apple2\">apple</A><DT>",
                "<A HREF=\"http://example.org/banana\">banana Split</A> Cold and sweet<DT>",
                "<A HREF=\"cherry.html\">Cherry <b>tart</b></A>   padded description  <DT>",
                "<A HREF=\"z.html\">Zebra</A> last entry without a line feed<DT>",
                "<A HREF=\"u.html\">_underscore</A> after the letters<DT>",
            }));
  // The listing also proves that no temporary file stays behind in the folder; many tests below
  // end with the same check.
  EXPECT_EQ(list_dir(dir.path()), (Names{"links.txt", "sorted.html"}));
}

TEST(Run, EmptyInputGivesHeadAndTailOnly) {
  TempDir dir;
  write_file(dir.file("empty.txt"), "");
  RunResult r = run_in(dir, {"empty.txt", "page"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), complete_run("empty.txt", "page.html"));
  // With no entries the loop in emit_page has nothing to visit, so the tail follows the head
  // directly.
  EXPECT_EQ(read_file(dir.file("page.html")), kHead + kTail);
}

TEST(Run, SuffixIsAddedEvenAfterHtml) {
  TempDir dir;
  write_file(dir.file("in.txt"), kSmallInput);
  // The suffix is appended without looking at the name, so page.html becomes page.html.html.
  RunResult r = run_in(dir, {"in.txt", "page.html"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html.html"));
  EXPECT_EQ(read_file(dir.file("page.html.html")), kSmallPage);
  EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html.html"}));
}

TEST(Run, OutputNamedLikeInputReplacesLinkFile) {
  TempDir dir;
  write_file(dir.file("x.html"), kSmallInput);
  // Input and output are the same file here. The page is built from fields still held in the link
  // file, so the old bytes must stay readable until the page is complete; write_link_page lets go
  // of the link file just before the commit.
  RunResult r = run_in(dir, {"x.html", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), complete_run("x.html", "x.html"));
  EXPECT_EQ(read_file(dir.file("x.html")), kSmallPage);
  EXPECT_EQ(list_dir(dir.path()), (Names{"x.html"}));
}

// --- refused runs ---

TEST(Run, WrongArgumentCountGetsUsage) {
  const std::string usage = crlf(
      "Wrong number of command line arguments.\n"
      "Must be in the form: cobweave input output.\n"
      "Example: cobweave list.txt sorted\n"
      "The output file argument should contain no extension. I'll add the .html .\n"
      "Refer to the readme.txt file for info on how the input file should be formatted.\n");
  // Counts on both sides of the two arguments required: none, one and three. Even the run with a
  // usable input and output name must make no page.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"in.txt"}, {"in.txt", "page", "extra"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallInput);
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err), usage);
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt"}));
  }
}

TEST(Run, MissingInputIsReported) {
  TempDir dir;
  RunResult r = run_in(dir, {"missing.txt", "page"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The "Reading in" line is absent: a file that cannot be found is reported before it. Compare
  // InputThatCannotBeReadIsReported, where that line comes first.
  EXPECT_EQ(after_banner(r.err), crlf("Cannot find input file missing.txt.\n"));
  EXPECT_EQ(list_dir(dir.path()), Names{});
}

// What a folder holds, for checking that a run changed nothing: each name
// with the target of a link, the bytes of a file or the listing of a folder.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const std::string& name : list_dir(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st{};
    // lstat() looks at the link itself. With stat(), a link would be recorded as whatever it
    // points to, and the looping links of the cases below could not be examined at all.
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char link[4096] = {};
      // readlink() writes no terminating zero, so the string is built from the length it returns.
      seen[name] = "link to " + std::string(link, readlink(path.c_str(), link, sizeof link));
    } else if (S_ISDIR(st.st_mode)) {
      // Goes one level deep: names inside a subfolder are recorded, but not their contents.
      seen[name] = "folder of " + testing::PrintToString(list_dir(path));
    } else {
      seen[name] = "file of " + read_file(path);
    }
  }
  return seen;
}

// A page the system will not open for writing cannot be made, and nothing
// at all is changed: no link is replaced by the page, no file written.
TEST(Run, OutputThatCannotBeMadeIsReported) {
  struct Case {
    const char* what;
    std::string output;
    // Sets up the folder; false where the case cannot be made here.
    std::function<bool(const TempDir&)> setup;
    bool posix_only = false;
  };
  // Makes `from` in the folder point to `to`, the reverse of symlink()'s argument order. `to` is
  // stored as given, so it is resolved relative to the folder the link is in.
  auto link = [](const TempDir& dir, const std::string& from, const std::string& to) {
    return symlink(to.c_str(), dir.file(from).c_str()) == 0;
  };
  const Case cases[] = {
      {"its folder is missing", "nofolder/page", nullptr},
      {"a folder has its name", "taken",
       [](const TempDir& dir) { return mkdir(dir.file("taken.html").c_str(), 0777) == 0; }},
      {"a link to itself", "self", [&](const TempDir& dir) { return link(dir, "self.html", "self.html"); },
       true},
      {"two links in a loop", "a",
       [&](const TempDir& dir) {
         return link(dir, "a.html", "b.html") && link(dir, "b.html", "a.html");
       },
       true},
      {"a chain of links longer than the system follows", "l0",
       [&](const TempDir& dir) {
         // Builds l0 -> l1 -> ... -> l40 -> real.html. The loop makes 40 links and the line before
         // it one more, so opening l0.html means following 41, one beyond the 40 that Linux
         // allows.
         write_file(dir.file("real.html"), "old page\n");
         bool made = link(dir, "l40.html", "real.html");
         for (int i = 0; i < 40; ++i)
           made = made && link(dir, "l" + std::to_string(i) + ".html",
                               "l" + std::to_string(i + 1) + ".html");
         return made;
       },
       true},
      {"a name longer than the file system holds", std::string(300, 'p'), nullptr},
      {"an append-only page", "page",
       [](const TempDir& dir) {
         write_file(dir.file("page.html"), "old page\n");
         // Setting the append-only attribute takes privileges and a file system that supports it.
         // Where chattr fails, setup returns false and the case is skipped with a note.
         return std::system(("chattr +a " + dir.file("page.html") + " 2>/dev/null").c_str()) == 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && under_emulator())
      continue;
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallInput);
    if (c.setup && !c.setup(dir)) {
      std::cerr << "note: skipped, cannot be set up here: " << c.what << "\n";
      continue;
    }
    // Taken after the setup, so the comparison covers just what the run itself changed.
    const auto before = snapshot(dir.path());
    RunResult r = run_in(dir, {"in.txt", c.output});
    const auto after = snapshot(dir.path());
    // Among these cases, only the append-only one has a page.html. Such a file cannot be deleted,
    // so the attribute must come off before the folder can be removed, and after the second
    // snapshot has been taken.
    if (file_exists(dir.file("page.html")))
      std::system(("chattr -a " + dir.file("page.html") + " 2>/dev/null").c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The progress text reaches "Generating", which shows that the output is opened only after the
    // links have been read and sorted.
    EXPECT_EQ(after_banner(r.err),
              progress_until_writing("in.txt", c.output + ".html") + "Error making output");
    EXPECT_EQ(after, before);
  }
}

// --- lines of any length ---

TEST(Run, LongLinesAreReadWhole) {
  TempDir dir;
  const std::string title = "Long " + std::string(295, 't');
  const std::string url = "https://example.org/" + std::string(980, 'u');
  ASSERT_EQ(title.size(), 300u);
  ASSERT_EQ(url.size(), 1000u);
  // The second entry checks that the reader stays in step: if a long line were split, its
  // remainder would count as a further line and shift the fields of everything after it.
  write_file(dir.file("in.txt"), title + "\n" + url + "\n" + "its description\n\n" +
                                     "After\nafter.html\nthe next entry\n");
  RunResult r = run_in(dir, {"in.txt", "page"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
  EXPECT_EQ(read_file(dir.file("page.html")),
            page({
                "<A HREF=\"after.html\">After</A> the next entry<DT>",
                "<A HREF=\"" + url + "\">" + title + "</A> its description<DT>",
            }));
}

// --- read errors ---

TEST(Run, InputThatCannotBeReadIsReported) {
  if (under_emulator()) GTEST_SKIP() << "a folder cannot be opened as a file there";
  TempDir dir;
  mkdir(dir.file("links").c_str(), 0777);
  RunResult r = run_in(dir, {"links", "page"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // On POSIX systems a folder can be opened for reading, but reading from it fails. The error
  // therefore comes after the "Reading in" line, with wording different from that for a missing
  // file.
  EXPECT_EQ(after_banner(r.err),
            crlf("Reading in links.\nCannot read input file links.\n"));
  EXPECT_EQ(list_dir(dir.path()), (Names{"links"}));
}

// --- write errors leave the old page whole ---

TEST(Run, WriteErrorKeepsOldPage) {
  if (under_emulator()) GTEST_SKIP() << "needs RLIMIT_FSIZE";
  struct Case {
    const char* what;
    long long limit;
    std::string input_name;  // the output name is always "page"
    bool old_page;
  };
  const Case cases[] = {
      {"nothing may be written, no page before", 0, "in.txt", false},
      {"nothing may be written, old page", 0, "in.txt", true},
      {"100 bytes may be written, old page", 100, "in.txt", true},
      {"the page is the link file", 100, "page.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Big enough that a page cannot fit in the limit.
    const std::string input = kSmallInput + kSmallInput + kSmallInput;
    write_file(dir.file(c.input_name), input);
    // When the page is the link file, what must survive is the input itself, so writing `old`
    // there repeats the same bytes.
    const std::string old = c.input_name == "page.html" ? input : std::string("old page\n");
    if (c.old_page)
      write_file(dir.file("page.html"), old);
    Names before = list_dir(dir.path());

    RunOptions options;
    options.file_size_limit = c.limit;
    RunResult r = run_in(dir, {c.input_name, "page"}, options);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends a process. Status 1 and the
    // message show that the run met a failed write and ended by itself.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err),
              progress_until_writing(c.input_name, "page.html") + "Error writing output");
    // Covers both situations: no temporary file remains, and where there was no page before, no
    // partial one appears.
    EXPECT_EQ(list_dir(dir.path()), before);
    if (c.old_page) {
      EXPECT_EQ(read_file(dir.file("page.html")), old);
    }
  }
}

// --- the page looks like a plain overwrite to the user ---

TEST(Run, NewPageGetsModeAllowedByUmask) {
  if (under_emulator()) GTEST_SKIP() << "POSIX permission bits";
  for (int mask : {0, 022, 027, 077}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallInput);
    RunOptions options;
    options.umask = mask;
    RunResult r = run_in(dir, {"in.txt", "page"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    // The rule for a file made by a plain open: 0666 without the bits of the umask. For example,
    // 022 gives 0644 and 027 gives 0640.
    EXPECT_EQ(mode_of(dir.file("page.html")), static_cast<mode_t>(0666 & ~mask));
  }
}

TEST(Run, ExistingPageKeepsItsMode) {
  if (under_emulator()) GTEST_SKIP() << "POSIX permission bits";
  // None of these modes equals 0644, which a new file would get under the umask 022 set below. A
  // page that took a fresh file's mode would therefore fail in each case.
  for (mode_t mode : {0640, 0600, 0664, 0604}) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallInput);
    write_file(dir.file("page.html"), "old page\n");
    ASSERT_EQ(chmod(dir.file("page.html").c_str(), mode), 0);
    RunOptions options;
    options.umask = 022;
    RunResult r = run_in(dir, {"in.txt", "page"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    EXPECT_EQ(mode_of(dir.file("page.html")), mode);
  }
}

// A page with a second hard link is one file under two names, and stays
// so: both names show the new page.
TEST(Run, PageWithASecondLinkStaysOneFile) {
  TempDir dir;
  write_file(dir.file("in.txt"), kSmallInput);
  write_file(dir.file("page.html"), "old page\n");
  ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
  RunResult r = run_in(dir, {"in.txt", "page"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
  EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
  // Renaming a new file over page.html would leave the old bytes under other.html. This passes
  // only if the new text reaches the file that both names share.
  EXPECT_EQ(read_file(dir.file("other.html")), kSmallPage);
  EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "other.html", "page.html"}));
}

TEST(Run, OutputThroughSymbolicLinkWritesItsTarget) {
  if (under_emulator()) GTEST_SKIP() << "POSIX symbolic links";
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "the link's target exists" : "the link dangles");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallInput);
    mkdir(dir.file("pages").c_str(), 0777);
    if (target_exists)
      write_file(dir.file("pages/real.html"), "old page\n");
    // The target is relative to the folder holding the link, not to pages/. The link must remain a
    // link, and the page must appear in pages/real.html whether or not that existed.
    ASSERT_EQ(symlink("pages/real.html", dir.file("page.html").c_str()), 0);

    RunResult r = run_in(dir, {"in.txt", "page"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
    EXPECT_EQ(read_file(dir.file("pages/real.html")), kSmallPage);
    struct stat st{};
    ASSERT_EQ(lstat(dir.file("page.html").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char link[64] = {};
    // "pages/real.html" has 15 bytes. The last byte of the zeroed array is held back so that the
    // text is terminated for the comparison below.
    EXPECT_EQ(readlink(dir.file("page.html").c_str(), link, sizeof link - 1), 15);
    EXPECT_STREQ(link, "pages/real.html");
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html", "pages"}));
    EXPECT_EQ(list_dir(dir.file("pages")), (Names{"real.html"}));
  }
}

// --- interrupted writes ---

// Starts a run on a big link file, waits until it is writing its page, and
// then sends `sig`.  Returns true when the signal came in time to stop it; a
// run that finished first must have left the whole page.
bool interrupt_while_writing(int sig, const BigLinks& big) {
  TempDir dir;
  write_file(dir.file("in.txt"), big.input);
  const std::string old = "old page\n";
  write_file(dir.file("page.html"), old);
  RunOptions options;
  options.args = {"in.txt", "page"};
  options.cwd = dir.path();
  RunningTool running = start_tool(options);
  bool signalled = wait_for_temp_file(dir, "page.html", old.size());
  // The signal is sent only if the temporary file was seen. finish_tool is called either way, so
  // the child is waited for in both outcomes.
  if (signalled)
    kill(running.pid, sig);
  RunResult r = finish_tool(running);

  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html"}));
  std::string now = read_file(dir.file("page.html"));
  // The old page is still there, so the run must have been stopped: by the signal itself or with a
  // nonzero status, and before "Done." was printed.
  if (now == old) {
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(r.signal == sig || r.status > 0)
        << "status " << r.status << ", signal " << r.signal;
    EXPECT_EQ(after_banner(r.err), progress_until_writing("in.txt", "page.html"));
    return true;
  }
  // Compared inside EXPECT_TRUE so that a failure prints the size rather than two texts of about
  // 25 MB.
  EXPECT_TRUE(now == big.page) << "the page is neither the old one nor the whole new one ("
                               << now.size() << " bytes)";
  return false;
}

TEST(Run, SignalWhileWritingLeavesOldPage) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const BigLinks big = big_links(200000);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    bool caught = false;
    // Whether the signal lands during writing is a matter of timing, so a run that finished first
    // is tried again, up to five times. Missing every time gives a note, not a failure; a failed
    // expectation ends the attempts.
    for (int attempt = 0; attempt < 5 && !caught && !testing::Test::HasFailure(); ++attempt)
      caught = interrupt_while_writing(sig, big);
    if (!caught)
      std::cerr << "note: every run finished before " << strsignal(sig) << " came\n";
  }
}

// A signal that was ignored when the program started stays ignored: a run
// started with nohup finishes its page even after a hangup, and so for the
// other signals that would end it.
TEST(Run, IgnoredSignalDoesNotStopWriting) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const BigLinks big = big_links(200000);
  for (int sig : {SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    write_file(dir.file("in.txt"), big.input);
    RunOptions options;
    options.args = {"in.txt", "page"};
    options.cwd = dir.path();
    // An ignored signal stays ignored across exec, which is how nohup works, so the program starts
    // with `sig` already ignored.
    options.ignored_signals = {sig};
    RunningTool running = start_tool(options);
    // There is no old page here, hence 0 where interrupt_while_writing passes the old page's size.
    // If the temporary file is not seen, no signal is sent and the run must still complete.
    if (wait_for_temp_file(dir, "page.html", 0))
      kill(running.pid, sig);
    RunResult r = finish_tool(running);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
    EXPECT_TRUE(read_file(dir.file("page.html")) == big.page);
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html"}));
  }
}

// --- long output names ---

TEST(Run, OutputNameLongerThan252BytesWorks) {
  TempDir dir;
  const std::string a(100, 'a'), b(100, 'b'), name = std::string(100, 'p');
  ASSERT_EQ(mkdir(dir.file(a).c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.file(a + "/" + b).c_str(), 0777), 0);
  write_file(dir.file("in.txt"), kSmallInput);
  // The path has 100 + 1 + 100 + 1 + 100 = 302 bytes before the suffix, yet each part stays within
  // the usual 255-byte limit for one name. Only the length of the whole is put to the test.
  const std::string output = a + "/" + b + "/" + name;
  ASSERT_GT(output.size(), 252u);
  RunResult r = run_in(dir, {"in.txt", output});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", output + ".html"));
  EXPECT_EQ(read_file(dir.file(output + ".html")), kSmallPage);
  EXPECT_EQ(list_dir(dir.file(a + "/" + b)), (Names{name + ".html"}));
}

// --- memory exhaustion ---

TEST(Run, RunningOutOfMemoryWhileReadingIsReported) {
  if (under_emulator()) GTEST_SKIP() << "needs RLIMIT_AS";
  TempDir dir;
  // About 30 MB of links: more than any of the limits below can hold.
  std::string input;
  for (int i = 0; input.size() < (30u << 20); ++i) {
    std::string n = std::to_string(i);
    input += "Title " + n + "\nhttps://example.org/" + n + "/page\nDescription of link " + n +
             "\n\n";
  }
  write_file(dir.file("big.txt"), input);
  int tried = 0;
  for (long long mb : {16, 24, 32}) {
    SCOPED_TRACE(testing::Message() << mb << " MB");
    RunOptions options;
    options.memory_limit = mb << 20;
    // The program must at least start under the limit for the case to say
    // anything; builds with sanitizers, say, do not.
    RunResult start = run_in(dir, {}, options);
    if (start.status != 1 || start.err.rfind(banner(), 0) != 0)
      continue;
    ++tried;
    RunResult r = run_in(dir, {"big.txt", "page"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // "Read in file." is absent, so memory ran out while reading, before sorting or making the
    // page. The last message has no line end.
    EXPECT_EQ(after_banner(r.err), crlf("Reading in big.txt.\n") + "Ran out of memory.");
    EXPECT_EQ(list_dir(dir.path()), (Names{"big.txt"}));
  }
  if (tried == 0)
    GTEST_SKIP() << "the program does not start under any of the limits";
}

// --- a link file that is not a regular file ---

// A FIFO cannot be mapped and is read in pieces into a buffer that grows;
// a link file of some megabytes makes it grow several times.
TEST(Run, LinkFileFromAFifoIsReadWhole) {
  TempDir dir;
  // About 4.3 MB of input, far more than a pipe holds at once, so the writing below proceeds only
  // as the program reads.
  const BigLinks big = big_links(40000);
  ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  RunOptions options;
  options.args = {"in.fifo", "page"};
  options.cwd = dir.path();
  // The program has to be started before the FIFO is opened here: with no reader, fopen would
  // block this thread and nothing would be left to start one.
  RunningTool running = start_tool(options);
  // Opening blocks until the program opens the other end.
  FILE* fifo = std::fopen(dir.file("in.fifo").c_str(), "wb");
  ASSERT_NE(fifo, nullptr);
  EXPECT_EQ(std::fwrite(big.input.data(), 1, big.input.size(), fifo), big.input.size());
  // Closing the writing end is what gives the program its end of file. Without it the program
  // would wait for more, and finish_tool would wait for the program.
  std::fclose(fifo);
  RunResult r = finish_tool(running);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.fifo", "page.html"));
  EXPECT_TRUE(read_file(dir.file("page.html")) == big.page);
}

}  // namespace
