// A link file is read whole or not at all: no run writes a page into a file
// that another run is reading as its link file, and no run reads a file
// that another run is writing into.  Where the test must act while a run
// reads or writes, a preloaded library stops the run there until the test
// has acted, so that the runs meet every time.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

// A run in `dir` with the page faults preloaded and `fault` ("" for none)
// chosen, its stops noted in `dir`.
RunOptions with_faults(const TempDir& dir, std::vector<std::string> args,
                       const std::string& fault) {
  return with_page_faults(COBWEAVE_PAGE_FAULTS, dir, std::move(args), fault);
}

// What a run said after the banner, with the waiting line for `waited`
// after "Reading in INPUT." and (or) after "Generating PAGE .".
std::string run_that_waited(const std::string& input, const std::string& page, bool for_input,
                            bool for_page) {
  std::string said = crlf("Reading in " + input + ".\n");
  if (for_input)
    said += waiting_line(input);
  said += crlf("Read in file.\nSorting links.\nGenerating " + page + " .\n");
  if (for_page)
    said += waiting_line(page);
  return said + crlf("Done.\n");
}

}  // namespace

// Two runs read one file with a second link and write their pages into it
// (`cobweave x.html x` twice at once): the page is one run's whole page,
// made of the link file as it was or of the other run's whole page.  They
// race freely in even rounds; in odd ones the first run stops while it
// reads, until the second has said that it waits for it at the page, so
// that they meet in every such round however the machine schedules them.
TEST(LinkFileLock, RunsOnALinkFileThatIsTheirPageLeaveAWholePage) {
  const NumberedLinks first = numbered_links(20000, "first", 100, true);
  const std::string second = page_of(first.page);
  constexpr int kRounds = 10;
  int bad = 0, met = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool meet = round % 2 == 1;
    TempDir dir;
    write_file(dir.file("x.html"), first.text);
    ASSERT_EQ(link(dir.file("x.html").c_str(), dir.file("x2").c_str()), 0);
    RunningTool a = start_tool(meet ? with_faults(dir, {"x.html", "x"}, "pause-in-read")
                                    : in_dir(dir, {"x.html", "x"}));
    const bool stopped = meet && wait_for_file(dir.file("stopped"));
    RunningTool b = start_tool(in_dir(dir, {"x.html", "x"}));
    std::string err_b;
    if (meet) {
      met += stopped &&
             read_err_until(b, progress_to_writing("x.html", "x.html") + waiting_line("x.html"),
                            &err_b);
      write_file(dir.file("go"), "");
    }
    bool ended_a = false, ended_b = false;
    const RunResult ra = finish_within(a, "", &ended_a);
    const RunResult rb = finish_within(b, err_b, &ended_b);
    const std::string now = read_file(dir.file("x.html"));
    Names names = {"x.html", "x2"};
    if (meet)
      names = {"go", "stopped", "x.html", "x2"};
    const bool whole = ended_a && ended_b && ra.status == 0 && rb.status == 0 &&
                       (now == first.page || now == second) && read_file(dir.file("x2")) == now &&
                       list_dir(dir.path()) == names;
    EXPECT_TRUE(whole) << "the page holds " << now.size() << " bytes; " << escaped(ra.err) << " / "
                       << escaped(rb.err);
    bad += !whole;
  }
  EXPECT_EQ(bad, 0) << "of " << kRounds << " rounds";
  EXPECT_EQ(met, kRounds / 2) << "rounds in which the second run waited for the first one's read";
  std::printf("%d of %d rounds bad; the runs met in %d of the %d rounds made to meet\n", bad,
              kRounds, met, kRounds / 2);
}

// One run reads the file that another writes its page into (it has a
// second link, so the page goes into the file itself), with whole-file
// locks and with record locks alone.  Whichever comes first, the other
// waits for it and says so: the writer for the reader at its page, the
// reader for the writer before it reads.  The reader's page is made of the
// file whole, as the writer found it or as it left it.
TEST(LinkFileLock, AReaderAndAWriterOfOneFileWaitForEachOther) {
  const NumberedLinks old = numbered_links(20000, "old", 100, true);
  const NumberedLinks fresh = numbered_links(15000, "new", 100, true);
  for (const char* locks : {"", "no-flock"}) {
    for (bool reader_first : {true, false}) {
      SCOPED_TRACE(std::string(reader_first ? "the reader first" : "the writer first") +
                   (*locks != '\0' ? ", record locks alone" : ""));
      const std::string with = *locks != '\0' ? std::string(locks) + "," : "";
      TempDir dir;
      write_file(dir.file("x.html"), old.text);
      ASSERT_EQ(link(dir.file("x.html").c_str(), dir.file("x2").c_str()), 0);
      write_file(dir.file("fresh.txt"), fresh.text);
      const RunOptions reader = with_faults(
          dir, {"x.html", "y"}, reader_first ? with + "pause-in-read" : std::string(locks));
      const RunOptions writer = with_faults(
          dir, {"fresh.txt", "x"}, reader_first ? std::string(locks) : with + "pause-in-place");
      RunningTool first = start_tool(reader_first ? reader : writer);
      ASSERT_TRUE(wait_for_file(dir.file("stopped")));
      RunningTool second = start_tool(reader_first ? writer : reader);
      const std::string waits =
          reader_first ? progress_to_writing("fresh.txt", "x.html") + waiting_line("x.html")
                       : crlf("Reading in x.html.\n") + waiting_line("x.html");
      std::string err;
      EXPECT_TRUE(read_err_until(second, waits, &err)) << escaped(err);
      // Held off meanwhile: the file as the first run has it.
      EXPECT_TRUE(reader_first ? read_file(dir.file("x.html")) == old.text
                               : !file_exists(dir.file("y.html")));
      write_file(dir.file("go"), "");
      bool ended_first = false, ended_second = false;
      const RunResult r1 = finish_within(first, "", &ended_first);
      const RunResult r2 = finish_within(second, err, &ended_second);
      EXPECT_TRUE(ended_first && ended_second);
      const RunResult& rr = reader_first ? r1 : r2;
      const RunResult& rw = reader_first ? r2 : r1;
      EXPECT_EQ(rr.status, 0) << escaped(rr.err);
      EXPECT_EQ(rw.status, 0) << escaped(rw.err);
      EXPECT_EQ(after_banner(rr.err), run_that_waited("x.html", "y.html", !reader_first, false));
      EXPECT_EQ(after_banner(rw.err), run_that_waited("fresh.txt", "x.html", false, reader_first));
      EXPECT_TRUE(read_file(dir.file("y.html")) == page_of(reader_first ? old.text : fresh.page))
          << "the reader's page is not made of the whole file";
      EXPECT_TRUE(read_file(dir.file("x.html")) == fresh.page);
      EXPECT_TRUE(read_file(dir.file("x2")) == fresh.page);
    }
  }
}

// Two runs with their link file and page swapped (`cobweave a.html b` and
// `cobweave b.html a`, both files with a second link) always end: no run
// waits for another while it holds its link file.  In odd rounds the first
// stops while it reads, until the second waits for it at its page; then
// the first must have its own turn at the page the second has read.  A run
// on its own page (`cobweave a.html a`) does not wait for itself.
TEST(LinkFileLock, RunsWithLinkFileAndPageSwappedAlwaysEnd) {
  const NumberedLinks a = numbered_links(8000, "a", 100, true);
  const NumberedLinks b = numbered_links(9000, "b", 100, true);
  const std::string page_of_a = a.page, page_of_b = b.page;
  const std::string page_of_page_a = page_of(a.page), page_of_page_b = page_of(b.page);
  constexpr int kRounds = 6;
  int met = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool meet = round % 2 == 1;
    TempDir dir;
    write_file(dir.file("a.html"), a.text);
    write_file(dir.file("b.html"), b.text);
    ASSERT_EQ(link(dir.file("a.html").c_str(), dir.file("a2").c_str()), 0);
    ASSERT_EQ(link(dir.file("b.html").c_str(), dir.file("b2").c_str()), 0);
    RunningTool ra = start_tool(meet ? with_faults(dir, {"a.html", "b"}, "pause-in-read")
                                     : in_dir(dir, {"a.html", "b"}));
    const bool stopped = meet && wait_for_file(dir.file("stopped"));
    RunningTool rb = start_tool(in_dir(dir, {"b.html", "a"}));
    std::string err_b;
    if (meet) {
      met += stopped && read_err_until(rb, waiting_line("a.html"), &err_b);
      write_file(dir.file("go"), "");
    }
    bool ended_a = false, ended_b = false;
    const RunResult ea = finish_within(ra, "", &ended_a);
    const RunResult eb = finish_within(rb, err_b, &ended_b);
    EXPECT_TRUE(ended_a && ended_b) << "the runs waited for each other";
    EXPECT_EQ(ea.status, 0) << escaped(ea.err);
    EXPECT_EQ(eb.status, 0) << escaped(eb.err);
    // Each read the other's file as it was, or as the other left it.
    const std::string now_a = read_file(dir.file("a.html")), now_b = read_file(dir.file("b.html"));
    EXPECT_TRUE((now_a == page_of_b && now_b == page_of_a) ||
                (now_b == page_of_a && now_a == page_of_page_a) ||
                (now_a == page_of_b && now_b == page_of_page_b))
        << now_a.size() << " and " << now_b.size() << " bytes";
    EXPECT_TRUE(read_file(dir.file("a2")) == now_a && read_file(dir.file("b2")) == now_b);
  }
  EXPECT_EQ(met, kRounds / 2) << "rounds in which the second run waited for the first one's read";

  for (bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "its own page, with a second link" : "its own page");
    TempDir dir;
    write_file(dir.file("a.html"), a.text);
    if (second_link) {
      ASSERT_EQ(link(dir.file("a.html").c_str(), dir.file("a2").c_str()), 0);
    }
    RunningTool run = start_tool(in_dir(dir, {"a.html", "a"}));
    bool ended = false;
    const RunResult r = finish_within(run, "", &ended);
    EXPECT_TRUE(ended) << "the run waited for itself";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), complete_run("a.html", "a.html"));
    EXPECT_TRUE(read_file(dir.file("a.html")) == page_of_a);
  }
}

// Where the file system offers no lock at all, a run whose link file was
// written into while it read it ends with the read error and changes
// nothing; one whose link file stayed as it was makes its page.  The run
// stops while it reads, and another run writes its page into the link file
// (it has a second link) meanwhile, or nobody does.
TEST(LinkFileLock, WithoutLocksALinkFileWrittenWhileItIsReadIsAReadError) {
  const NumberedLinks old = numbered_links(20000, "old", 100, true);
  const NumberedLinks fresh = numbered_links(20000, "new", 100, true);
  // The file grows: the bytes mapped are not cut short, only changed.
  ASSERT_GT(fresh.page.size(), old.text.size());
  for (bool written : {true, false}) {
    SCOPED_TRACE(written ? "written into meanwhile" : "left as it was");
    TempDir dir;
    write_file(dir.file("x.html"), old.text);
    ASSERT_EQ(link(dir.file("x.html").c_str(), dir.file("x2").c_str()), 0);
    write_file(dir.file("fresh.txt"), fresh.text);
    write_file(dir.file("y.html"), "old page");
    RunningTool reader = start_tool(with_faults(dir, {"x.html", "y"}, "no-locks,pause-in-read"));
    ASSERT_TRUE(wait_for_file(dir.file("stopped")));
    if (written) {
      const RunResult w = run_tool(with_faults(dir, {"fresh.txt", "x"}, "no-locks"));
      EXPECT_EQ(w.status, 0) << escaped(w.err);
      EXPECT_EQ(after_banner(w.err), complete_run("fresh.txt", "x.html"));
      ASSERT_TRUE(read_file(dir.file("x2")) == fresh.page);
    }
    write_file(dir.file("go"), "");
    bool ended = false;
    const RunResult r = finish_within(reader, "", &ended);
    EXPECT_TRUE(ended);
    if (written) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(after_banner(r.err),
                crlf("Reading in x.html.\nRead in file.\nCannot read input file x.html.\n"));
      EXPECT_TRUE(read_file(dir.file("y.html")) == "old page") << "the page was changed";
    } else {
      EXPECT_EQ(r.status, 0) << escaped(r.err);
      EXPECT_EQ(after_banner(r.err), complete_run("x.html", "y.html"));
      EXPECT_TRUE(read_file(dir.file("y.html")) == page_of(old.text));
    }
    EXPECT_EQ(list_dir(dir.path()),
              (Names{"fresh.txt", "go", "stopped", "x.html", "x2", "y.html"}));
  }
}
