// End-to-end tests of the built program where one system call misbehaves at
// one moment (call_faults.cc, preloaded): a crash while the page is
// rewritten in place, a signal from another program then, a file that reads
// as ended, a close that reports a lost write, a mode the system would not
// set, and a link file cut short the moment it is mapped.  Each is a moment no other test reaches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "place/side_names.h"
#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

const std::string kError = "Error writing output";

// A link file whose page is several pieces of the in-place copy long, so
// that a page rewritten in place is left part new when the copy stops.
std::string long_links() {
  std::string text;
  for (int i = 3000; i > 0; --i) {
    const std::string n = std::to_string(i);
    text += "Title " + n + "\nhttps://www.example.org/pages/" + n + "/\nDescription " + n + "\n";
  }
  return text;
}

// An old page unlike any new one, and as long.
const std::string kOldPage = std::string(200000, 'o') + "\n";

// Options for a run in `dir` on `args` under the preloaded fault `fault`.
RunOptions with_call_fault(const TempDir& dir, std::vector<std::string> args,
                           const std::string& fault) {
  RunOptions options = with_preloaded(in_dir(dir, std::move(args)), COBWEAVE_CALL_FAULTS,
                                      {"COBWEAVE_CALL_FAULT=" + fault});
  options.core_limit = 0;
  return options;
}

// Runs the program on `links` under the call fault `fault`, over an old
// page and where there is none: each run must end with status 1 and `err`
// after the banner, and leave its folder as it was, the old page whole.
// With `links_size_after`, the fault must have cut the link file to it.
void expect_failed_run_changes_nothing(const std::string& links, const char* fault,
                                       const std::string& err,
                                       const std::size_t* links_size_after = nullptr) {
  for (bool old_page : {true, false}) {
    SCOPED_TRACE(old_page ? "an old page" : "a new page");
    TempDir dir;
    write_file(dir.file("links.txt"), links);
    if (old_page)
      write_file(dir.file("page.html"), kOldPage);
    const Names before = list_dir(dir.path());
    RunResult r = run_tool(with_call_fault(dir, {"links.txt", "page"}, fault));
    EXPECT_EQ(r.status, 1) << r.err;
    if (links_size_after != nullptr) {
      EXPECT_EQ(read_file(dir.file("links.txt")).size(), *links_size_after)
          << "the link file was not cut";
    }
    EXPECT_EQ(after_banner(r.err), err);
    EXPECT_EQ(list_dir(dir.path()), before);
    if (old_page) {
      EXPECT_TRUE(read_file(dir.file("page.html")) == kOldPage);
    }
  }
}

// The names in `dir` that begin with `prefix`.
Names names_beginning(const TempDir& dir, const std::string& prefix) {
  Names found;
  for (const std::string& name : list_dir(dir.path()))
    if (name.starts_with(prefix))
      found.push_back(name);
  return found;
}

// A page with a second hard link, which is rewritten in place.
void make_linked_page(const TempDir& dir) {
  write_file(dir.file("links.txt"), long_links());
  write_file(dir.file("page.html"), kOldPage);
  ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
}

// Once the first bytes of the page are written over the old ones, the copy
// of the old bytes is their only whole copy, and no signal removes it:
// neither a crash of the program in the middle of the rewrite, nor a
// signal from another program that waits until the page is done with, when
// the old bytes could not be put back.  The copy is named on standard error
// in the second case; in the first, the program had no chance to.
TEST(CallFault, OldBytesOutliveASignalWhileThePageIsRewrittenInPlace) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  struct Case {
    const char* fault;
    int signal;
    bool named;
  };
  for (const Case& c :
       {Case{"crash-rewriting", SIGSEGV, false}, Case{"signal-rewriting", SIGTERM, true}}) {
    SCOPED_TRACE(c.fault);
    if (c.signal == SIGSEGV && kSanitized)
      continue;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_linked_page(dir));
    RunResult r = run_tool(with_call_fault(dir, {"links.txt", "page"}, c.fault));
    EXPECT_EQ(r.signal, c.signal) << "status " << r.status << ", " << r.err;
    const Names kept = names_beginning(dir, std::string(kSideFilePrefix) + kKeptBytesKind);
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(list_dir(dir.path()));
    EXPECT_TRUE(read_file(dir.file(kept[0])) == kOldPage);
    EXPECT_EQ(list_dir(dir.path()), (Names{kept[0], "links.txt", "other.html", "page.html"}));
    std::string expected = progress_to_writing("links.txt", "page.html");
    if (c.named)
      expected += crlf("The old contents of page.html are kept in " + kept[0] + ".\n");
    EXPECT_EQ(after_banner(r.err), expected);
  }
}

// A file that reads as ended before its size, as one cut short by another
// program between a look at its size and the copy: the old page, or the
// new one.  The copy stops there, in bounded time, and the run ends with
// the write error, leaving the old page whole and nothing beside it; or,
// with a signal from another program then, ends by that signal once the
// copy of the old bytes it began is gone and forgotten.
TEST(CallFault, FileThatReadsAsEndedEndsTheRewrite) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  for (const char* fault : {"pread-ends-old", "pread-ends-new", "pread-ends-old-signalled"}) {
    SCOPED_TRACE(fault);
    const bool signalled = std::string(fault).ends_with("signalled");
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_linked_page(dir));
    RunResult r = run_tool(with_call_fault(dir, {"links.txt", "page"}, fault));
    EXPECT_EQ(r.status, signalled ? -1 : 1) << r.err;
    EXPECT_EQ(r.signal, signalled ? SIGTERM : 0);
    EXPECT_EQ(after_banner(r.err),
              progress_to_writing("links.txt", "page.html") + (signalled ? "" : kError));
    EXPECT_TRUE(read_file(dir.file("page.html")) == kOldPage);
    EXPECT_EQ(list_dir(dir.path()), (Names{"links.txt", "other.html", "page.html"}));
  }
}

// A close of the finished page that reports a write the system could not
// make (as a network file system does) is a failed write: the page is not
// put in place, whether it replaces an old page or would be new.
TEST(CallFault, FailedCloseKeepsThePageOut) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  expect_failed_run_changes_nothing(kSmallLinks, "close-fails",
                                    progress_to_writing("links.txt", "page.html") + kError);
}

// A mode the system does not set as asked on the new page, though it said
// it did, is not carried over by moving that page in: the page is
// rewritten in place instead, and keeps its set-group-ID bit.
TEST(CallFault, ModeTheSystemWouldNotSetIsKept) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  TempDir dir;
  write_file(dir.file("links.txt"), kSmallLinks);
  write_file(dir.file("page.html"), kOldPage);
  ASSERT_EQ(chmod(dir.file("page.html").c_str(), 02644), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("page.html").c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 07777, 02644u) << "the set-group-ID bit cannot be set here";

  RunResult r = run_tool(with_call_fault(dir, {"links.txt", "page"}, "set-group-id-dropped"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after_banner(r.err), complete_run("links.txt", "page.html"));
  EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
  ASSERT_EQ(stat(dir.file("page.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02644u) << "mode " << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(list_dir(dir.path()), (Names{"links.txt", "page.html"}));
}

// A link file cut short the moment it is mapped, by less than its last
// memory page, so that the bytes it lost read as zero bytes and nothing
// faults: the run says so as soon as the file is read, before it orders
// the links or makes anything of the page.
TEST(CallFault, LinkFileCutShortWhileReadIsAReadErrorAtOnce) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  std::string input = long_links();
  input.insert(0, (2048 + 4096 - input.size() % 4096) % 4096, '\n');
  ASSERT_EQ(input.size() % 4096, 2048u);
  const std::string error =
      crlf("Reading in links.txt.\nRead in file.\nCannot read input file links.txt.\n");
  const std::size_t cut_to = input.size() - 100;
  expect_failed_run_changes_nothing(input, "cut-mapped-input", error, &cut_to);
}

}  // namespace
