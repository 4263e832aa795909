// Fault tests: the built cobweave under write failures, signals, two runs on
// one name, too little memory and inputs that are odd in shape or size.
// Whatever happens, the link file and any old page are either left exactly
// as they were or replaced by a whole page, and the run ends with a clear
// status and message.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

// A link file of `entries` entries in shuffled title order, with many equal
// titles, descriptions of about `description_size` bytes and a mix of LF and
// CR LF line ends.  The same seed gives the same bytes.
std::string make_links(std::size_t entries, std::size_t description_size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(entries * (description_size + 60));
  const std::string filler(description_size, 'd');
  for (std::size_t i = 0; i < entries; ++i) {
    const char* end = rng() % 8 == 0 ? "\r\n" : "\n";
    text += (rng() % 2 ? "Title " : "title ") + std::to_string(rng() % (entries / 2 + 1)) + end;
    text += "https://example.org/" + std::to_string(i) + end;
    text += rng() % 5 == 0 ? std::string("*") : filler;
    text += end;
    if (rng() % 4 == 0)
      text += end;
  }
  return text;
}

// The names that are not temporary files of a run.
Names without_temps(const Names& names) {
  Names kept;
  for (const std::string& n : names)
    if (!is_temp_name(n))
      kept.push_back(n);
  return kept;
}

// Removes what a killed run left of its temporary files.
void remove_temps(const TempDir& dir) {
  for (const std::string& n : list_dir(dir.path()))
    if (is_temp_name(n))
      std::remove(dir.file(n).c_str());
}

// Starts `options`, a run in `dir` that writes the page links.html (of
// `old_size` bytes before it, 0 for none), calls `act` with the run's
// process once the run is writing its page, and finishes the run.
// *writing says whether that moment came before the run ended.
RunResult run_acting_while_writing(const RunOptions& options, const TempDir& dir,
                                   std::size_t old_size, bool* writing,
                                   const std::function<void(pid_t)>& act) {
  RunningTool running = start_tool(options);
  *writing = wait_for_temp_file(dir, "links.html", old_size);
  if (*writing)
    act(running.pid);
  return finish_tool(running);
}

// Calls `attempt` with a fresh folder until the act it makes on a run there
// has come while the run wrote its page, which it tells by returning true,
// `wanted` times: a run may finish before the act comes, the more often the
// busier the machine, so there are ten tries to spare.  Returns how many
// landed.
int landings(int wanted, const std::function<bool(const TempDir&)>& attempt) {
  int landed = 0;
  for (int tries = 0; tries < wanted + 10 && landed < wanted; ++tries) {
    TempDir dir;
    landed += attempt(dir);
  }
  return landed;
}

// True when `name`, in `dir`, is a file of the old bytes kept aside,
// .cobweave-old-XXXXXX, that holds all `size` of them.
bool whole_kept_bytes(const TempDir& dir, const std::string& name, std::size_t size) {
  struct stat st;
  return name.rfind(".cobweave-old-", 0) == 0 && stat(dir.file(name).c_str(), &st) == 0 &&
         static_cast<std::size_t>(st.st_size) == size;
}

// Waits until a run in `dir` that writes its page into the old file itself
// has put all `size` old bytes aside in .cobweave-old-XXXXXX, and so goes
// on to write the page over them (true), or until the run's temporary
// files, once made, are gone, or thirty seconds have passed (false).
bool wait_for_kept_bytes(const TempDir& dir, std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool made = false;
  while (std::chrono::steady_clock::now() < deadline) {
    bool temp = false;
    for (const std::string& n : list_dir(dir.path())) {
      temp = temp || is_temp_name(n);
      if (whole_kept_bytes(dir, n, size))
        return true;
    }
    if (made && !temp)
      return false;
    made = made || temp;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

// Waits until the run in `dir` has begun to write its page over the file
// `name` itself, its `size` old bytes kept aside whole: the file begins as
// a page does.  False once the run has put its page in place without that
// being seen, or after thirty seconds.
bool wait_for_overwrite(const TempDir& dir, const std::string& name, std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool kept_seen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    bool kept = false;
    for (const std::string& n : list_dir(dir.path()))
      kept = kept || whole_kept_bytes(dir, n, size);
    char head[6] = {};
    if (std::FILE* f = kept ? std::fopen(dir.file(name).c_str(), "rb") : nullptr) {
      const bool begun = std::fread(head, 1, sizeof head, f) == sizeof head &&
                         std::memcmp(head, "<HTML>", sizeof head) == 0;
      std::fclose(f);
      if (begun)
        return true;
    }
    if (kept_seen && !kept)
      return false;
    kept_seen = kept_seen || kept;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

// --- the test harness ---

// The tests start the program as a user's shell does, with every signal at
// its default action and none blocked, whatever the test runner left behind:
// a signal ignored or blocked here would hide what the program does with
// it.  Only the signals a test names are ignored.
TEST(Harness, ChildStartsWithSignalsAtTheirDefaults) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  if (!file_exists("/proc/self/status"))
    GTEST_SKIP() << "needs /proc/self/status here";
  // The mask of a signal set in /proc/PID/status.
  auto signal_mask = [](const std::string& status, const std::string& field) {
    std::size_t at = status.find(field + ":\t");
    EXPECT_NE(at, std::string::npos) << field;
    return at == std::string::npos
               ? ~0ull
               : std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  const int ignored_here[] = {SIGXFSZ, SIGPIPE, SIGINT, SIGQUIT, SIGUSR1, SIGHUP};
  struct sigaction ignore = {}, saved[std::size(ignored_here)];
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < std::size(ignored_here); ++i)
    sigaction(ignored_here[i], &ignore, &saved[i]);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGALRM);
  sigprocmask(SIG_BLOCK, &block, &saved_mask);

  RunOptions options;
  options.program = "/bin/cat";
  options.args = {"/proc/self/status"};
  RunResult plain = run_tool(options);
  options.ignored_signals = {SIGHUP};
  RunResult nohup = run_tool(options);

  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  for (std::size_t i = 0; i < std::size(ignored_here); ++i)
    sigaction(ignored_here[i], &saved[i], nullptr);

  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(signal_mask(plain.out, "SigIgn"), 0u);
  EXPECT_EQ(signal_mask(plain.out, "SigBlk"), 0u);
  ASSERT_EQ(nohup.status, 0) << nohup.err;
  EXPECT_EQ(signal_mask(nohup.out, "SigIgn"), 1ull << (SIGHUP - 1));
  EXPECT_EQ(signal_mask(nohup.out, "SigBlk"), 0u);
}

// --- write failures ---

// Sends what the file at `path` holds to the disk, so that none of its
// cache is still to be written and a run lets that cache go before it
// writes its page.
void put_on_disk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(fsync(fd), 0) << path;
  close(fd);
}

// The file-size limit stops the page at its first byte, within the head and
// half way through; whatever stood under the name before stays as it was:
// an old page, one with a second link (which is rewritten in place rather
// than replaced), the link file itself (same-name run), or nothing.  An
// old page and a link file that are on the disk already, whose cache the
// run lets go, stay as they were too.
TEST(WriteFault, FailedWriteLeavesTheOldFileAndNoTemporary) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX resource limits here";
  const std::string input = make_links(2000, 40, 1);
  const std::string page = page_of(input);
  ASSERT_GT(page.size(), 10000u);
  const std::string old = "<HTML>old page</HTML>";

  enum Before {
    kNothing,
    kOldPage,
    kOldPageOnDisk,
    kOldPageWithTwoLinks,
    kLinkFileItself,
    kLinkFileItselfOnDisk
  };
  for (long long limit : {0LL, 7LL, static_cast<long long>(page.size() / 2)}) {
    for (Before before : {kNothing, kOldPage, kOldPageOnDisk, kOldPageWithTwoLinks, kLinkFileItself,
                          kLinkFileItselfOnDisk}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + ", case " + std::to_string(before));
      TempDir dir;
      const bool same_name = before == kLinkFileItself || before == kLinkFileItselfOnDisk;
      const std::string in_name = same_name ? "links.html" : "links.txt";
      write_file(dir.file(in_name), input);
      if (before == kOldPage || before == kOldPageOnDisk || before == kOldPageWithTwoLinks)
        write_file(dir.file("links.html"), old);
      if (before == kOldPageWithTwoLinks) {
        ASSERT_EQ(link(dir.file("links.html").c_str(), dir.file("other.html").c_str()), 0);
      }
      if (before == kOldPageOnDisk || before == kLinkFileItselfOnDisk)
        put_on_disk(dir.file("links.html"));
      const Names names = list_dir(dir.path());
      RunOptions options = in_dir(dir, {in_name, "links"});
      options.file_size_limit = limit;
      RunResult r = run_tool(options);

      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(after_banner(r.err),
                progress_to_writing(in_name, "links.html") + "Error writing output");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(list_dir(dir.path()), names);
      if (before != kNothing) {
        EXPECT_TRUE(read_file(dir.file("links.html")) == (same_name ? input : old));
      }
      if (before == kOldPageWithTwoLinks) {
        EXPECT_EQ(read_file(dir.file("other.html")), old);
      }
    }
  }
}

// A write of the page that reports nothing written, as a device or a file
// system may, is a failed write: it is not tried again and again.
TEST(WriteFault, WriteThatWritesNothingFails) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  const std::string input = make_links(2000, 40, 8);
  const std::string old = "<HTML>old page</HTML>";
  TempDir dir;
  write_file(dir.file("links.txt"), input);
  write_file(dir.file("links.html"), old);
  RunOptions options = in_dir(dir, {"links.txt", "links"});
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {std::string("LD_PRELOAD=") + COBWEAVE_WRITE_RETURNS_NOTHING,
                 // The sanitizer's runtime need not come first then.
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  RunningTool running = start_tool(options);
  // A run that tries for ever is stopped after a while.
  std::atomic<bool> done{false};
  std::thread watchdog([&, pid = running.pid] {
    for (int i = 0; i < 300 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done)
      kill(pid, SIGKILL);
  });
  RunResult r = finish_tool(running);
  done = true;
  watchdog.join();

  EXPECT_EQ(r.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after_banner(r.err),
            progress_to_writing("links.txt", "links.html") + "Error writing output");
  EXPECT_EQ(read_file(dir.file("links.html")), old);
  EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
}

// --- signals ---

// A same-name run killed outright at any moment leaves either the whole link
// file or the whole page, never a mix or a piece.  A killed run cannot clean
// up, so its temporary file may stay behind; it must never be the target.
// A link file with a second link is rewritten in place, and a kill while
// that goes on may leave a mix; then the old bytes stand whole in the file
// the run kept them in, .cobweave-old-XXXXXX beside it.
TEST(SignalFault, KillAtAnyMomentLeavesLinkFileOrWholePage) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  const std::string input = make_links(5000, 8000, 2);
  const std::string page = page_of(input);

  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a second link, rewritten in place" : "one link, moved into place");
    // How long a whole run takes here, so that the kills spread over all of it.
    TempDir dir;
    write_file(dir.file("links.html"), input);
    if (linked) {
      ASSERT_EQ(link(dir.file("links.html").c_str(), dir.file("other.html").c_str()), 0);
    }
    const Names names = list_dir(dir.path());
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_tool(in_dir(dir, {"links.html", "links"})).status, 0);
    auto whole_run = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(read_file(dir.file("links.html")) == page);

    std::mt19937 rng(20240604);
    int left_link_file = 0, left_page = 0, left_kept = 0, killed_while_writing = 0;
    bool kept_aside_when_killed = false;
    const auto all_seen = [&] {
      return left_link_file > 0 && left_page > 0 && (!linked || left_kept > 0);
    };
    // The kills spread over this long from a run's start; doubled every
    // eight rounds while an outcome has not come, for runs that take longer
    // now than the one timed, on a machine that has grown busier.
    long long spread_us =
        std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count() * 5 / 4;
    // First the rounds aimed at a moment, each tried until it lands: in the
    // middle of writing the page and, where the page goes into the file
    // itself, once the old bytes are kept aside, and until a kill has left
    // the file part new, once the page's first bytes are over the old ones
    // (the flushes around that copy take far longer than the copy itself).
    // Then sixteen rounds at random moments, and more until every outcome
    // has come.
    int aimed = 0, random_rounds = 0;
    for (int round = 0; round < 80 && (random_rounds < 16 || !all_seen()); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const bool aim_writing = killed_while_writing == 0 && aimed < 8;
      const bool aim_kept = !aim_writing && linked && !kept_aside_when_killed && aimed < 16;
      const bool aim_overwrite =
          !aim_writing && !aim_kept && linked && left_kept == 0 && aimed < 40;
      write_file(dir.file("links.html"), input);
      RunningTool running = start_tool(in_dir(dir, {"links.html", "links"}));
      bool writing = false, keeping = false;
      if (aim_writing) {
        writing = wait_for_temp_file(dir, "links.html", input.size());
      } else if (aim_kept) {
        keeping = wait_for_kept_bytes(dir, input.size());
      } else if (aim_overwrite) {
        wait_for_overwrite(dir, "links.html", input.size());
      } else {
        if (random_rounds >= 16 && random_rounds % 8 == 0)
          spread_us *= 2;
        ++random_rounds;
        std::uniform_int_distribution<long long> delay(0, spread_us);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      }
      aimed += aim_writing || aim_kept || aim_overwrite;
      kill(running.pid, SIGKILL);
      RunResult r = finish_tool(running);
      killed_while_writing += writing && r.signal == SIGKILL;
      kept_aside_when_killed = kept_aside_when_killed || (keeping && r.signal == SIGKILL);

      const std::string now = read_file(dir.file("links.html"));
      bool kept = false;
      for (const std::string& n : list_dir(dir.path()))
        kept = kept || (n.rfind(".cobweave-old-", 0) == 0 && read_file(dir.file(n)) == input);
      EXPECT_TRUE(now == input || now == page || (linked && kept))
          << "the file holds " << now.size() << " bytes";
      left_link_file += now == input;
      left_page += now == page;
      left_kept += now != input && now != page && kept;
      EXPECT_EQ(without_temps(list_dir(dir.path())), names);
      if (r.signal == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
      }
      remove_temps(dir);
    }
    EXPECT_EQ(killed_while_writing, 1) << "no kill came while the page was being written";
    if (linked) {
      EXPECT_TRUE(kept_aside_when_killed) << "no kill came while the page went into the file";
    }
    std::printf("link file left %d times, page %d times, old bytes kept aside %d times\n",
                left_link_file, left_page, left_kept);
    EXPECT_GT(left_link_file, 0);
    EXPECT_GT(left_page, 0);
    if (linked) {
      EXPECT_GT(left_kept, 0);
    } else {
      EXPECT_EQ(left_kept, 0);
    }
  }
}

// True when a process ended by SIGQUIT here dumps a core, as the system
// is set up: then the program must dump one too where the signal's default
// action makes one.
bool cores_are_dumped() {
  TempDir dir;
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "kill -QUIT $$"};
  options.cwd = dir.path();
  options.core_limit = 1ll << 30;
  return run_tool(options).core_dumped;
}

// The names that are not core files.
Names without_cores(const Names& names) {
  Names kept;
  for (const std::string& n : names)
    if (n.rfind("core", 0) != 0)
      kept.push_back(n);
  return kept;
}

// A signal whose default action ends the process, and whether that action
// dumps a core.
struct EndingSignal {
  int sig;
  bool core;
};

const EndingSignal kEndingSignals[] = {
    {SIGHUP, false},  {SIGINT, false},  {SIGQUIT, true},    {SIGPIPE, false},
    {SIGUSR1, false}, {SIGUSR2, false}, {SIGALRM, false},   {SIGTERM, false},
    {SIGXCPU, true},  {SIGXFSZ, true},  {SIGVTALRM, false}, {SIGPROF, false},
};

// Sends `c.sig` to a run in the middle of writing its page over an old one
// (which has a second link where `linked`), in fresh folders until one
// signal lands there, and checks what the run leaves.  `core_limit` is the
// run's limit for core files; `core_dumped`, where not null, tells whether
// the run that landed dumped one.  Gives how many landed: 1, or 0 when
// the signal never came while the page was written.
int signal_while_writing(const EndingSignal& c, bool linked, const std::string& input,
                         const std::string& page, long long core_limit, bool* core_dumped) {
  const std::string old = "<HTML>old page</HTML>";
  return landings(1, [&](const TempDir& dir) {
    write_file(dir.file("links.txt"), input);
    write_file(dir.file("links.html"), old);
    if (linked) {
      EXPECT_EQ(link(dir.file("links.html").c_str(), dir.file("other.html").c_str()), 0);
    }
    const Names names = list_dir(dir.path());
    RunOptions options = in_dir(dir, {"links.txt", "links"});
    options.core_limit = core_limit;
    bool writing = false;
    RunResult r = run_acting_while_writing(options, dir, old.size(), &writing,
                                           [&](pid_t pid) { kill(pid, c.sig); });

    EXPECT_EQ(without_cores(list_dir(dir.path())), names);
    const std::string now = read_file(dir.file("links.html"));
    EXPECT_EQ(read_file(dir.file(linked ? "other.html" : "links.html")), now);
    if (now != old) {
      EXPECT_TRUE(now == page) << "the page holds " << now.size() << " bytes";
      return false;
    }
    EXPECT_TRUE(writing);
    EXPECT_EQ(r.signal, c.sig) << "status " << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err), progress_to_writing("links.txt", "links.html"));
    if (core_dumped != nullptr)
      *core_dumped = r.core_dumped;
    return true;
  });
}

void PrintTo(const EndingSignal& c, std::ostream* out) { *out << strsignal(c.sig); }

std::string signal_test_name(const testing::TestParamInfo<EndingSignal>& info) {
  return std::string("SIG") + sigabbrev_np(info.param.sig);
}

// Every signal whose default action ends the process, sent in the middle
// of writing, ends the run as that signal does, removes the temporary file
// and leaves the old page untouched.  SIGPIPE and SIGXFSZ sent by another
// process count like the others, and a page with a second link, which is
// rewritten in place, fares the same.  The signal can come too late, after
// the page is in place; then the page is whole.
TEST(SignalFault, EndingSignalWhileWritingKeepsTheOldPage) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  const std::string input = make_links(5000, 8000, 3);
  const std::string page = page_of(input);
  for (bool linked : {false, true}) {
    for (const EndingSignal& c : kEndingSignals) {
      SCOPED_TRACE(strsignal(c.sig));
      SCOPED_TRACE(linked ? "a second link, rewritten in place" : "one link, moved into place");
      EXPECT_EQ(signal_while_writing(c, linked, input, page, 0, nullptr), 1)
          << "the signal never came while the page was being written";
    }
  }
}

// The run ended by a signal in the middle of writing dumps a core exactly
// where the signal's default action makes one, as it would have without
// the program's handler.
class EndingSignalCore : public testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalCore, IsDumpedWhereTheDefaultMakesOne) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  if (kSanitized)
    GTEST_SKIP() << "needs a build without sanitizers here: a sanitized program turns its own "
                    "core dumps off, as its shadow memory would make them huge";
  static const bool cores = cores_are_dumped();
  if (!cores)
    GTEST_SKIP() << "needs core files dumped here (see /proc/sys/kernel/core_pattern)";
  // Made once for all the signals.
  static const std::string input = make_links(5000, 8000, 3);
  static const std::string page = page_of(input);
  bool dumped = false;
  ASSERT_EQ(signal_while_writing(GetParam(), false, input, page, 1ll << 30, &dumped), 1)
      << "the signal never came while the page was being written";
  EXPECT_EQ(dumped, GetParam().core);
}

INSTANTIATE_TEST_SUITE_P(SignalFault, EndingSignalCore, testing::ValuesIn(kEndingSignals),
                         signal_test_name);

// A new page is not seen under its name before it is whole, and a signal
// while it is written leaves nothing at all.
TEST(SignalFault, NewPageIsNotThereUntilWhole) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  const std::string input = make_links(5000, 8000, 4);
  const std::string page = page_of(input);
  const int landed = landings(1, [&](const TempDir& dir) {
    write_file(dir.file("links.txt"), input);
    bool seen = false, writing = false;
    RunResult r = run_acting_while_writing(in_dir(dir, {"links.txt", "links"}), dir, 0, &writing,
                                           [&](pid_t pid) {
                                             seen = file_exists(dir.file("links.html"));
                                             kill(pid, SIGTERM);
                                           });
    if (r.signal != SIGTERM) {
      EXPECT_TRUE(read_file(dir.file("links.html")) == page);
      return false;
    }
    EXPECT_FALSE(seen) << "the page stood under its name while it was written";
    EXPECT_EQ(list_dir(dir.path()), Names{"links.txt"});
    return true;
  });
  EXPECT_EQ(landed, 1) << "the signal never came while the page was being written";
}

// A signal that was ignored when the program started stays ignored: a run
// started with nohup finishes its page even after a hangup, and so for the
// other signals that would end it.
TEST(SignalFault, IgnoredSignalDoesNotStopWriting) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  const std::string input = make_links(5000, 8000, 7);
  const std::string page = page_of(input);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const int landed = landings(1, [&](const TempDir& dir) {
      write_file(dir.file("links.txt"), input);
      RunOptions options = in_dir(dir, {"links.txt", "links"});
      options.ignored_signals = {sig};
      bool writing = false, in_time = false;
      RunResult r = run_acting_while_writing(options, dir, 0, &writing, [&](pid_t pid) {
        kill(pid, sig);
        // Its temporary file still there once the signal is sent, the run
        // was writing when the signal came.
        in_time = holds_temp_file(dir);
      });
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(after_banner(r.err), complete_run("links.txt", "links.html"));
      EXPECT_TRUE(read_file(dir.file("links.html")) == page);
      EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
      return in_time;
    });
    EXPECT_EQ(landed, 1) << "the signal never came while the page was being written";
  }
}

// A signal that comes while the page is being put in place waits until it
// is there.  Where the page goes into the old file itself (the file has a
// second link), that takes a while: the old bytes are put aside, then the
// page is written over them.  Signals sent then, at random moments, end the
// run only once the page is whole under both names and nothing is left
// beside it.
TEST(SignalFault, SignalWhileThePageGoesInPlaceWaitsUntilItIsThere) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  const std::string input = make_links(5000, 8000, 13);
  const std::string page = page_of(input);
  const std::string old(8u << 20, 'o');
  std::mt19937 rng(14);
  const int landed = landings(4, [&](const TempDir& dir) {
    write_file(dir.file("links.txt"), input);
    write_file(dir.file("links.html"), old);
    EXPECT_EQ(link(dir.file("links.html").c_str(), dir.file("other.html").c_str()), 0);
    RunningTool running = start_tool(in_dir(dir, {"links.txt", "links"}));
    const bool rewriting = wait_for_kept_bytes(dir, old.size());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    kill(running.pid, SIGTERM);
    // The old bytes still kept aside once the signal is sent, it came while
    // the page was going in place.
    bool in_time = false;
    for (const std::string& n : list_dir(dir.path()))
      in_time = in_time || (rewriting && n.rfind(".cobweave-old-", 0) == 0);
    RunResult r = finish_tool(running);

    const std::string now = read_file(dir.file("links.html"));
    EXPECT_TRUE(now == old || now == page) << "the page holds " << now.size() << " bytes";
    EXPECT_TRUE(read_file(dir.file("other.html")) == now);
    EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt", "other.html"}));
    if (in_time) {
      EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
      EXPECT_TRUE(now == page) << "the signal did not wait for the page";
    }
    return in_time;
  });
  EXPECT_EQ(landed, 4) << "the signal came too seldom while the page went in place";
}

// A message that cannot be delivered does not stop the page: with standard
// error a pipe whose reader has gone (cobweave in out 2>&1 | head -1), the
// run goes on, ends as it would and writes the whole page.
TEST(SignalFault, MessagesNobodyReadsDoNotStopThePage) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX pipes here";
  const std::string input = make_links(2000, 40, 9);
  const std::string page = page_of(input);
  TempDir dir;
  write_file(dir.file("links.txt"), input);
  write_file(dir.file("links.html"), "<HTML>old page</HTML>");
  RunOptions options = in_dir(dir, {"links.txt", "links"});
  options.err_reader_gone = true;
  RunResult r = run_tool(options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir.file("links.html")) == page);
  EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
}

// --- two runs on one name ---

// Two runs on one name leave one run's whole page and nothing beside it.
// They race freely in even rounds; in odd ones the test holds the turn at
// the old page until both have written their temporary pages, so that both
// come to put a page in place at once in every such round, however the
// machine schedules them.
TEST(RaceFault, TwoRunsOnOneNameLeaveOneWholePage) {
  if (under_emulator())
    GTEST_SKIP() << "needs two processes at once here";
  const std::string input_a = make_links(20000, 200, 4);
  const std::string input_b = make_links(20000, 200, 5);
  const std::string page_a = page_of(input_a);
  const std::string page_b = page_of(input_b);
  ASSERT_NE(page_a, page_b);

  TempDir dir;
  write_file(dir.file("a.txt"), input_a);
  write_file(dir.file("b.txt"), input_b);
  constexpr int kRounds = 8;
  int overlapped = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool hold = round % 2 == 1;
    const int held = hold ? open(dir.file("out.html").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (hold) {
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    RunningTool a = start_tool(in_dir(dir, {"a.txt", "out"}));
    RunningTool b = start_tool(in_dir(dir, {"b.txt", "out"}));
    // Started once both children are made, so that neither is forked
    // while it holds a lock.  A held turn is given up once both runs have
    // written their pages, or after a minute.
    std::atomic<bool> done{false};
    bool both_writing = false;
    std::thread watch([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!done && !both_writing && std::chrono::steady_clock::now() < deadline) {
        const Names names = list_dir(dir.path());
        both_writing = std::count_if(names.begin(), names.end(), is_temp_name) == 2;
      }
      if (hold)
        close(held);
    });
    RunResult ra = finish_tool(a);
    RunResult rb = finish_tool(b);
    done = true;
    watch.join();
    overlapped += hold && both_writing;
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    const std::string now = read_file(dir.file("out.html"));
    EXPECT_TRUE(now == page_a || now == page_b) << "the page holds " << now.size() << " bytes";
    EXPECT_EQ(list_dir(dir.path()), (Names{"a.txt", "b.txt", "out.html"}));
  }
  EXPECT_EQ(overlapped, kRounds / 2) << "the runs did not both write while the turn was held";
}

// --- memory ---

// Under any address-space limit a run either makes the whole page or stops
// with "Ran out of memory." and makes none.  A few fixed limits run out
// while reading; a search for the least limit that is enough then tries
// limits close to it, where memory runs out while ordering or writing.
TEST(MemoryFault, TooLittleMemoryIsReportedAndMakesNoPage) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX resource limits here";
  if (kSanitized)
    GTEST_SKIP() << "needs a build without sanitizers here: a sanitized program cannot run "
                    "under an address-space limit";
  const std::string input = make_links(300000, 20, 6);
  const std::string page = page_of(input);
  TempDir dir;
  write_file(dir.file("links.txt"), input);

  // True when the run made the page; `err` is left holding what it said
  // after the banner.
  std::string err;
  int ran_out_after_reading = 0;
  auto run_with_limit = [&](long long limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    RunOptions options = in_dir(dir, {"links.txt", "links"});
    options.memory_limit = limit;
    RunResult r = run_tool(options);
    err = after_banner(r.err);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "");
    if (r.status == 0) {
      EXPECT_TRUE(read_file(dir.file("links.html")) == page);
      EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
      std::remove(dir.file("links.html").c_str());
      return true;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(err.rfind("Reading in links.txt.\r\n", 0), 0u) << err;
    EXPECT_TRUE(err.ends_with("Ran out of memory.")) << err;
    EXPECT_EQ(list_dir(dir.path()), (Names{"links.txt"}));
    ran_out_after_reading += err.find("Read in file.") != std::string::npos;
    return false;
  };

  for (long long mb : {12, 20, 28}) {
    EXPECT_FALSE(run_with_limit(mb << 20));
    EXPECT_EQ(err, "Reading in links.txt.\r\nRan out of memory.") << mb << " MB";
  }
  long long too_little = 28ll << 20, enough = 512ll << 20;
  ASSERT_TRUE(run_with_limit(enough));
  while (enough - too_little > (256 << 10)) {
    long long mid = (too_little + enough) / 2;
    (run_with_limit(mid) ? enough : too_little) = mid;
  }
  EXPECT_GT(ran_out_after_reading, 0) << "no limit was met after the link file was read";
}

// Memory can run out before the link file is read, in run control itself:
// here in taking a page name of 100000 bytes (near the most a word of the
// command line may hold) from the command line.  From the least
// address-space limit under which the program starts and says its banner,
// and for a while above it, a run ends with "Ran out of memory." where it
// stopped, or goes on until the name turns out too long for the system;
// never by a signal, and it makes no page.
TEST(MemoryFault, MemoryRunningOutBeforeReadingIsReported) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX resource limits here";
  if (kSanitized)
    GTEST_SKIP() << "needs a build without sanitizers here: a sanitized program cannot run "
                    "under an address-space limit";
  TempDir dir;
  write_file(dir.file("links.txt"), kSmallLinks);
  const std::string name(100000, 'p');
  const std::string progress = progress_to_writing("links.txt", name + ".html");
  auto run_with_limit = [&](long long limit) {
    RunOptions options = in_dir(dir, {"links.txt", name});
    options.memory_limit = limit;
    return run_tool(options);
  };
  auto starts = [&](long long limit) { return run_with_limit(limit).err.starts_with(banner()); };

  long long too_little = 1ll << 20, enough = 256ll << 20;
  ASSERT_FALSE(starts(too_little));
  ASSERT_TRUE(starts(enough));
  while (enough - too_little > 4096) {
    const long long mid = (too_little + enough) / 2;
    (starts(mid) ? enough : too_little) = mid;
  }
  const std::string ran_out = "Ran out of memory.";
  int ran_out_first = 0;
  for (long long limit = enough; limit < enough + (1ll << 20); limit += 8 << 10) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    RunResult r = run_with_limit(limit);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_dir(dir.path()), Names{"links.txt"});
    const std::string err = after_banner(r.err);
    if (err.ends_with(ran_out)) {
      const std::string said = err.substr(0, err.size() - ran_out.size());
      EXPECT_TRUE(progress.starts_with(said)) << escaped(said);
      ran_out_first += said.empty();
    } else {
      EXPECT_TRUE(err == progress + "Error making output") << escaped(err.substr(0, 200));
    }
  }
  EXPECT_GT(ran_out_first, 0) << "memory never ran out before the link file was read";
}

// --- odd inputs ---

// A link file cut short by someone else while a run uses it.  The run
// either did not see the cut, and makes the page of what it read, or ends
// with the read error after whatever it had reported, leaving no temporary
// file and the old page as it was.
TEST(InputFault, LinkFileCutShortDuringTheRunIsAReadError) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX truncate here";
  const std::string input = make_links(5000, 8000, 5);
  const std::string page = page_of(input);
  const std::string old = "<HTML>old page</HTML>";
  const std::string error = "Cannot read input file links.txt.\r\n";
  const std::string progress = progress_to_writing("links.txt", "links.html");

  // Cut while the page is being written, when the texts are read from the
  // link file for the last time.
  const int landed = landings(1, [&](const TempDir& dir) {
    write_file(dir.file("links.txt"), input);
    write_file(dir.file("links.html"), old);
    bool writing = false;
    RunResult r = run_acting_while_writing(
        in_dir(dir, {"links.txt", "links"}), dir, old.size(), &writing,
        [&](pid_t) { EXPECT_EQ(truncate(dir.file("links.txt").c_str(), 0), 0); });

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
    const std::string now = read_file(dir.file("links.html"));
    if (now != old) {
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(now == page) << "the page holds " << now.size() << " bytes";
      return false;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.err), progress + error);
    return true;
  });
  EXPECT_EQ(landed, 1) << "the cut never came while the page was being written";

  // Cut at other moments: while reading, ordering or writing, or before.
  std::mt19937 rng(6);
  for (int attempt = 0; attempt < 6; ++attempt) {
    TempDir dir;
    write_file(dir.file("links.txt"), input);
    RunningTool running = start_tool(in_dir(dir, {"links.txt", "links"}));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
    ASSERT_EQ(truncate(dir.file("links.txt").c_str(), 0), 0);
    RunResult r = finish_tool(running);

    EXPECT_EQ(r.signal, 0);
    const std::string err = after_banner(r.err);
    if (r.status == 1) {
      EXPECT_EQ(list_dir(dir.path()), (Names{"links.txt"}));
      ASSERT_GE(err.size(), error.size());
      EXPECT_EQ(err.substr(err.size() - error.size()), error);
      EXPECT_EQ(progress.compare(0, err.size() - error.size(), err, 0, err.size() - error.size()),
                0)
          << err;
    } else {
      EXPECT_EQ(r.status, 0) << err;
      const std::string now = read_file(dir.file("links.html"));
      EXPECT_TRUE(now == page || now == kHead + kTail)
          << "the page holds " << now.size() << " bytes";
    }
  }
}

// A cut that leaves the file's last memory page in place: the bytes it takes
// read as zero bytes rather than faulting, so the run must see the cut by
// itself.  Every run that saw it ends with the read error and leaves the old
// page; one that did not makes the whole page of what it read, never a page
// with fields gone.
TEST(InputFault, CutWithinTheLastMemoryPageIsAReadError) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX truncate here";
  constexpr std::size_t kCut = 100;
  // Blank lines at the start, which the page does not show, put the end of
  // the file well inside a memory page, so that the cut leaves that page.
  std::string input = make_links(5000, 8000, 10);
  input.insert(0, (2048 + 4096 - input.size() % 4096) % 4096, '\n');
  ASSERT_EQ(input.size() % 4096, 2048u);
  ASSERT_NE(input.find(std::string(kCut / 2, 'd'), input.size() - kCut), std::string::npos)
      << "the cut is to take bytes of the last description";
  const std::string page = page_of(input);
  const std::string old = "<HTML>old page</HTML>";

  const int landed = landings(3, [&](const TempDir& dir) {
    write_file(dir.file("links.txt"), input);
    write_file(dir.file("links.html"), old);
    bool writing = false;
    RunResult r = run_acting_while_writing(
        in_dir(dir, {"links.txt", "links"}), dir, old.size(), &writing, [&](pid_t) {
          EXPECT_EQ(
              truncate(dir.file("links.txt").c_str(), static_cast<off_t>(input.size() - kCut)), 0);
        });

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
    const std::string now = read_file(dir.file("links.html"));
    if (r.status != 1) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(now == page) << "the page holds " << now.size() << " bytes, not " << page.size();
      return false;
    }
    EXPECT_TRUE(writing);
    EXPECT_EQ(after_banner(r.err), progress_to_writing("links.txt", "links.html") +
                                       "Cannot read input file links.txt.\r\n");
    EXPECT_EQ(now, old);
    return true;
  });
  EXPECT_EQ(landed, 3) << "the cut came too seldom while the page was being written";
}

// A run whose standard streams were closed when it started (cobweave in out
// 2>&-, <&- or >&-) opens no file of its own under their numbers: with the
// link file cut short while the page is written, the read error that would
// go to standard error reaches no file, and the old page stays as it was.
TEST(InputFault, ClosedStandardStreamsTakeNoMessageIntoAFile) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX descriptors here";
  const std::string input = make_links(5000, 8000, 11);
  const std::string page = page_of(input);
  const std::string old(4096, 'o');
  struct Closed {
    const char* redirections;  // as a shell closes them
    bool error_open;           // standard error still reaches us
  };
  for (const Closed& c : {Closed{"<&-", true}, Closed{">&-", true}, Closed{"2>&-", false},
                          Closed{"<&- >&- 2>&-", false}}) {
    SCOPED_TRACE(c.redirections);
    const int landed = landings(1, [&](const TempDir& dir) {
      write_file(dir.file("links.txt"), input);
      write_file(dir.file("links.html"), old);
      RunOptions options = in_dir(
          dir, {"-c", std::string("exec \"$0\" links.txt links ") + c.redirections, tool_path()});
      options.program = "/bin/sh";
      bool writing = false;
      RunResult r = run_acting_while_writing(options, dir, old.size(), &writing, [&](pid_t) {
        EXPECT_EQ(truncate(dir.file("links.txt").c_str(), 0), 0);
      });

      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "links.txt"}));
      const std::string now = read_file(dir.file("links.html"));
      if (r.status != 1) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(now == page) << "the page holds " << now.size() << " bytes";
        return false;
      }
      EXPECT_TRUE(now == old) << "the old page now begins " << escaped(now.substr(0, 40));
      EXPECT_EQ(read_file(dir.file("links.txt")), "");
      EXPECT_EQ(r.err, c.error_open ? banner() + progress_to_writing("links.txt", "links.html") +
                                          "Cannot read input file links.txt.\r\n"
                                    : "");
      return true;
    });
    EXPECT_EQ(landed, 1) << "the cut never came while the page was being written";
  }
}

// A link file that is a pipe ends at its first Ctrl-Z, as any link file
// does, and is read no further, though the program that feeds it goes on
// writing: the entries after the Ctrl-Z never reach the page, and the run
// ends, and closes the pipe, while its writer still has more to write.
TEST(InputFault, PipeEndsAtItsCtrlZThoughItsWriterGoesOn) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX FIFO here";
  const std::string before = make_links(300, 40, 12);
  std::string after;
  for (int i = 0; i < 1000; ++i)
    after += "After the end " + std::to_string(i) + "\nhttps://example.org/after\nnever shown\n";
  constexpr std::size_t kMost = 64u << 20;  // a writer that goes on for ever stops here
  TempDir dir;
  const std::string fifo = dir.file("links.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::size_t written_after = 0;
  bool reader_gone = false;
  std::thread writer([&] {
    // A broken pipe is the news this thread waits for, not a reason to end.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
      return;
    auto put = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0) {
          reader_gone = errno == EPIPE;
          return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    };
    if (put(before + "\x1A"))
      while (written_after < kMost && put(after))
        written_after += after.size();
    close(fd);
    const timespec now = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  });
  RunResult r = run_tool(in_dir(dir, {"links.txt", "links"}));
  // A writer still waiting for a reader, should the run never have opened
  // the pipe, is let go.
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (release >= 0)
    close(release);
  writer.join();

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after_banner(r.err), complete_run("links.txt", "links.html"));
  EXPECT_TRUE(read_file(dir.file("links.html")) == page_of(before));
  EXPECT_TRUE(reader_gone) << "the run read on past the Ctrl-Z, " << written_after << " bytes";
  EXPECT_LT(written_after, kMost);
}

struct TwinLinks {
  std::string first;
  std::string second;
};

// Two link files of `entries` entries with the same lines in the same
// places and the same links, one for each entry, whose titles differ: from
// their first byte on, or after a stem longer than the eight bytes the
// ordering keys on, in case alone or in letters.
TwinLinks twin_links(std::size_t entries, unsigned seed) {
  static const std::string kStem = "Annual report of the ";
  std::mt19937 rng(seed);
  auto letter = [&] { return static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26); };
  TwinLinks texts;
  for (std::size_t i = 0; i < entries; ++i) {
    std::string first, second;
    if (rng() % 4 == 0) {
      first = second = kStem;
      std::size_t k = rng() % kStem.size();
      while (kStem[k] == ' ')
        k = rng() % kStem.size();
      second[k] ^= 0x20;
    }
    for (std::size_t n = 2 + rng() % 12; n > 0; --n) {
      first += letter();
      second += letter();
    }
    const std::string rest = "\nhttps://example.org/" + std::to_string(i) + "\n*\n";
    texts.first += first + rest;
    texts.second += second + rest;
  }
  return texts;
}

// A link file that another program keeps rewriting in place, its size and
// its line ends unchanged but not its titles, while runs read and order it.
// Every run ends as usual, with a whole page that lists every entry once,
// in whatever order the titles it saw give.  In most runs here titles
// change between their count and their keys, which sends the ordering back
// to spreading the whole array.
TEST(InputFault, LinkFileRewrittenInPlaceDuringTheRunEndsCleanly) {
  if (under_emulator())
    GTEST_SKIP() << "needs a file rewritten under a running process here";
  // Enough entries that the ordering spreads the quarter of them that share
  // a stem by their bytes, in place, even where no title changes.
  constexpr std::size_t kEntries = 80000;
  constexpr int kRuns = 16;
  const TwinLinks texts = twin_links(kEntries, 8);
  ASSERT_EQ(texts.first.size(), texts.second.size());
  TempDir dir;
  const std::string name = dir.file("links.txt");
  write_file(name, texts.first);

  int pages = 0;
  {
    std::jthread rewriter([&](std::stop_token stop) {
      std::FILE* file = std::fopen(name.c_str(), "r+b");
      if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << name << " for writing";
        return;
      }
      std::setvbuf(file, nullptr, _IONBF, 0);
      for (bool again = true; !stop.stop_requested(); again = !again) {
        const std::string& text = again ? texts.second : texts.first;
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(text.data(), 1, text.size(), file);
      }
      std::fclose(file);
    });
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunResult r = run_tool(in_dir(dir, {"links.txt", "links"}));
      ASSERT_EQ(r.signal, 0);
      const std::string err = after_banner(r.err);
      ASSERT_EQ(r.status, 0) << err;
      EXPECT_EQ(err, progress_to_writing("links.txt", "links.html") + "Done.\r\n");
      const std::string page = read_file(dir.file("links.html"));
      ASSERT_TRUE(page.starts_with(kHead) && page.ends_with(kTail));
      // One line per entry: its link, which names the entry, and a title of
      // letters and blanks.
      std::vector<bool> listed(kEntries, false);
      std::size_t lines = 0;
      const std::string anchor = "<A HREF=\"https://example.org/";
      const char* const title_bytes = " abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      for (std::size_t at = kHead.size(), end; at < page.size() - kTail.size(); at = end + 2) {
        end = page.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = page.substr(at, end - at);
        std::size_t digits = 0;
        std::size_t entry = 0;
        if (line.starts_with(anchor) && line[anchor.size()] >= '0' && line[anchor.size()] <= '9')
          entry = std::stoul(line.substr(anchor.size()), &digits);
        const std::size_t title = anchor.size() + digits + 2;
        const bool well_formed = digits > 0 && entry < kEntries && !listed[entry] &&
                                 line.compare(title - 2, 2, "\">") == 0 &&
                                 line.ends_with("</A><DT>") &&
                                 line.find_first_not_of(title_bytes, title) == line.size() - 8;
        ASSERT_TRUE(well_formed) << "line " << lines << ": " << line;
        listed[entry] = true;
        ++lines;
      }
      EXPECT_EQ(lines, kEntries);
      ++pages;
      std::remove(dir.file("links.html").c_str());
    }
  }
  std::printf("%d of %d runs made a page\n", pages, kRuns);
  EXPECT_EQ(pages, kRuns);
}

// A link file of an odd shape, one test each, so that a shape that cannot
// be made here shows as skipped.  The bytes and the page are made when the
// test runs: one of them is 50 MB.
struct OddInput {
  const char* name;
  bool directory;          // a folder rather than a file
  std::string (*bytes)();  // the input file, unless it is a folder
  std::string (*page)();   // the expected page; "" when none is made
};

std::string fifty_megabyte_line() { return std::string(50u << 20, 'x'); }

const OddInput kOddInputs[] = {
    {"Directory", true, [] { return std::string(); }, [] { return std::string(); }},
    {"EmptyFile", false, [] { return std::string(); }, [] { return kHead + kTail; }},
    {"NoLineFeed", false, [] { return std::string("Only a title"); },
     [] { return kHead + "<A HREF=\"\">Only a title</A> <DT>\r\n" + kTail; }},
    {"NulBytes", false, [] { return std::string(1u << 20, '\0'); }, [] { return kHead + kTail; }},
    {"AMillionBlankLines", false, [] { return std::string(1000000, '\n'); },
     [] { return kHead + kTail; }},
    {"FiftyMegabyteLine", false, [] { return fifty_megabyte_line() + "\n"; },
     [] { return kHead + "<A HREF=\"\">" + fifty_megabyte_line() + "</A> <DT>\r\n" + kTail; }},
};

void PrintTo(const OddInput& c, std::ostream* out) { *out << c.name; }

class OddInputs : public testing::TestWithParam<OddInput> {};

TEST_P(OddInputs, HaveAClearOutcome) {
  const OddInput& c = GetParam();
  if (c.directory && under_emulator())
    GTEST_SKIP() << "needs a folder that opens like a file here, a POSIX trait";
  const std::string expected = c.page();
  TempDir dir;
  if (c.directory)
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0777), 0);
  else
    write_file(dir.file("links"), c.bytes());
  RunOptions options = in_dir(dir, {"links", "out"});
  // Each needs at most a few times its own size.
  if (!kSanitized && !under_emulator())
    options.memory_limit = 400ll << 20;
  RunResult r = run_tool(options);

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  if (expected.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.err), "Reading in links.\r\nCannot read input file links.\r\n");
    EXPECT_EQ(list_dir(dir.path()), (Names{"links"}));
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), progress_to_writing("links", "out.html") + "Done.\r\n");
    const std::string page = read_file(dir.file("out.html"));
    EXPECT_TRUE(page == expected) << "the page holds " << page.size() << " bytes, not "
                                  << expected.size();
    EXPECT_EQ(list_dir(dir.path()), (Names{"links", "out.html"}));
  }
}

INSTANTIATE_TEST_SUITE_P(InputFault, OddInputs, testing::ValuesIn(kOddInputs),
                         [](const testing::TestParamInfo<OddInput>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
