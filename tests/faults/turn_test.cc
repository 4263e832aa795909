// The last edges of putting a page in place, on POSIX systems: the turn at
// the page among runs and other programs, signals that other programs
// forge, file systems without locks, and what is flushed to the disk.
// Where a test must act at one step of the run, a preloaded library stops
// the run there until the test has acted, so the act lands every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "place/side_names.h"
#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The lock file of page.html, where the file system offers no lock.
const std::string kPageLock = std::string(kLockFilePrefix) + "page.html";

// A run of the program with the page faults preloaded, the fault `fault`
// ("" for none) chosen, its stops noted in `dir`.
RunOptions with_faults(const TempDir& dir, std::vector<std::string> args, const std::string& fault,
                       const std::string& call_log = "") {
  RunOptions options = with_page_faults(COBWEAVE_PAGE_FAULTS, dir, std::move(args), fault);
  if (!call_log.empty())
    options.env.push_back("COBWEAVE_CALL_LOG=" + call_log);
  return options;
}

// Sends `sig` to `pid` with the code `code` and the sender `sender`, as any
// program may through rt_sigqueueinfo.
bool send_forged(pid_t pid, int sig, int code, pid_t sender) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = sig;
  info.si_code = code;
  info.si_pid = sender;
  info.si_uid = getuid();
  return syscall(SYS_rt_sigqueueinfo, pid, sig, &info) == 0;
}

std::string signal_name(int sig) { return sigabbrev_np(sig) != nullptr ? sigabbrev_np(sig) : "?"; }

// Makes the system itself send `sig` to `pid`, as any program of the same
// user may: as the signal of a pipe's reading end whose owner `pid` is
// (F_SETSIG), sent once a byte comes.  The code is then POLL_IN, above 0,
// for SIGABRT, and SI_SIGIO for the signals that have codes of their own.
bool send_through_a_pipe(pid_t pid, int sig) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return false;
  const bool sent = fcntl(ends[0], F_SETOWN, pid) == 0 && fcntl(ends[0], F_SETSIG, sig) == 0 &&
                    fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK) == 0 &&
                    write(ends[1], "x", 1) == 1;
  close(ends[0]);
  close(ends[1]);
  return sent;
}

}  // namespace

// Any program may send SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP or
// SIGSYS with a code of its choosing below 1, and a sender of its choosing
// with SI_QUEUE; through a pipe it owns, it has the system send SIGABRT
// with a code above 0.  None of them is a fault of the run: sent while a
// page with a second link is being written over, it waits until the page
// is whole, and then ends the run.
TEST(Turn, ForgedFaultSignalWaitsUntilThePageWrittenInPlaceIsWhole) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
  constexpr int kThroughAPipe = 0;  // no code of its own: the pipe's
  const int codes[] = {SI_MESGQ, SI_TIMER, SI_ASYNCIO, SI_SIGIO, SI_QUEUE, kThroughAPipe};
  const NumberedLinks fresh = numbered_links(50, "new", 0, true),
                      old = numbered_links(400, "old", 0, true);
  int runs = 0, landed = 0, damaged = 0;
  for (int copy = 0; copy < 2; ++copy) {
    for (int sig : signals) {
      for (int code : codes) {
        SCOPED_TRACE(signal_name(sig) + (code == kThroughAPipe
                                             ? " through a pipe"
                                             : " with code " + std::to_string(code)));
        TempDir dir;
        write_file(dir.file("in.txt"), fresh.text);
        write_file(dir.file("page.html"), old.page);
        ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
        RunningTool running = start_tool(with_faults(dir, {"in.txt", "page"}, "pause-in-place"));
        ++runs;
        const bool stopped = wait_for_file(dir.file("stopped"));
        landed +=
            stopped && (code == kThroughAPipe ? send_through_a_pipe(running.pid, sig)
                                              : send_forged(running.pid, sig, code, running.pid));
        write_file(dir.file("go"), "");
        const RunResult r = finish_within(running, "");
        EXPECT_EQ(r.signal, sig) << escaped(r.err);
        const bool whole = read_file(dir.file("page.html")) == fresh.page &&
                           same_file(dir.file("page.html"), dir.file("other.html")) &&
                           !holds_temp_file(dir);
        damaged += !whole;
      }
    }
  }
  EXPECT_EQ(landed, runs) << "signals sent in the window";
  EXPECT_EQ(damaged, 0) << "of " << runs << " runs left a damaged page or a temporary file";
  EXPECT_GE(runs, 84);
}

// A run that finds the page taken by another program (an exclusive or a
// shared whole-file lock) says so once, on a line of its own, and waits.
// Ctrl-C, SIGTERM and SIGHUP end it cleanly then; once the other program
// lets go, it goes on.
TEST(Turn, WaitForAnotherProgramIsToldAndCanBeEnded) {
  struct Case {
    int lock;  // the other program's
    int sig;   // what ends the run, or 0 to let go of the page instead
  };
  const Case cases[] = {{LOCK_EX, SIGINT},  {LOCK_EX, SIGTERM}, {LOCK_EX, SIGHUP},
                        {LOCK_SH, SIGTERM}, {LOCK_EX, 0},       {LOCK_SH, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock == LOCK_EX ? "exclusive" : "shared") + " lock, " +
                 (c.sig != 0 ? signal_name(c.sig) : "let go"));
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    write_file(dir.file("page.html"), "old page");
    const int holder = open(dir.file("page.html").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, c.lock), 0);
    RunningTool running = start_tool(in_dir(dir, {"in.txt", "page"}));
    std::string err;
    EXPECT_TRUE(read_err_until(running, waiting_line("page.html"), &err)) << escaped(err);
    if (c.sig != 0)
      kill(running.pid, c.sig);
    close(holder);
    const RunResult r = finish_within(running, err);
    const std::string waited =
        progress_to_writing("in.txt", "page.html") + waiting_line("page.html");
    if (c.sig != 0) {
      EXPECT_EQ(r.signal, c.sig);
      EXPECT_EQ(after_banner(r.err), waited);
      EXPECT_EQ(read_file(dir.file("page.html")), "old page");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(after_banner(r.err), waited + crlf("Done.\n"));
      EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    }
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html"}));
  }
}

// Another program makes the new page and locks it just as the run is about
// to move its own page in.  The run waits for its turn at that file with
// signals free: SIGTERM ends it at once, the other program's page as it
// made it; let go of, the run replaces that page as any old one.
TEST(Turn, NoWaitWhileSignalsAreHeld) {
  for (const bool end_it : {true, false}) {
    SCOPED_TRACE(end_it ? "SIGTERM" : "let go");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    RunningTool running = start_tool(with_faults(dir, {"in.txt", "page"}, "pause-before-new"));
    ASSERT_TRUE(wait_for_file(dir.file("stopped"))) << "the run never came to move its page";
    write_file(dir.file("page.html"), "their page");
    const int holder = open(dir.file("page.html").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    if (end_it)
      kill(running.pid, SIGTERM);
    write_file(dir.file("go"), "");
    std::string err;
    if (!end_it) {
      EXPECT_TRUE(read_err_until(running, waiting_line("page.html"), &err)) << escaped(err);
      close(holder);
    }
    const RunResult r = finish_within(running, err);
    close(holder);
    EXPECT_EQ(r.signal, end_it ? SIGTERM : 0) << escaped(r.err);
    EXPECT_EQ(read_file(dir.file("page.html")), end_it ? "their page" : kSmallPage);
    EXPECT_EQ(list_dir(dir.path()), (Names{"go", "in.txt", "page.html", "stopped"}));
  }
}

// A run that can never have its turn at the page gives up: it writes
// nothing without its turn, and says so.  Its page's name may lead to
// another file each time it looks, as if other runs kept moving new pages
// there; or the file system may offer no lock and no hard link for a lock
// file.
TEST(Turn, RunThatNeverGetsItsTurnChangesNothing) {
  for (const char* fault : {"restless", "no-locks,no-links"}) {
    SCOPED_TRACE(fault);
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    write_file(dir.file("page.html"), "old page");
    const RunResult r = run_tool(with_faults(dir, {"in.txt", "page"}, fault));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.err),
              progress_to_writing("in.txt", "page.html") + crlf("Error writing output"));
    EXPECT_EQ(read_file(dir.file("page.html")), "old page");
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html"}));
  }
}

// Where the file system offers no whole-file lock (flock fails with
// ENOLCK), runs at once take turns by a record lock (fcntl); where it
// offers no lock at all, by a lock file beside the page.  Every run ends
// 0, and the page is one run's whole page, its second link kept.  In each
// round the first run stops once it has its turn, until the three others
// have said that they wait: the runs meet in every round, and then race.
TEST(Turn, RunsAtOnceWithoutLocksLeaveOneRunsWholePage) {
  constexpr int kRuns = 4, kRounds = 30;
  struct Case {
    const char* fault;
    bool second_link;
  };
  const Case cases[] = {
      {"no-locks", true}, {"no-locks", false}, {"no-flock", true}, {"no-flock", false}};
  std::vector<NumberedLinks> links;
  for (int i = 0; i < kRuns; ++i)
    links.push_back(numbered_links(2000 + 500 * i, "run" + std::to_string(i), 200, true));
  const auto input = [](int i) { return "in" + std::to_string(i) + ".txt"; };
  for (const Case& c : cases) {
    int bad = 0, waited = 0;
    for (int round = 0; round < kRounds; ++round) {
      TempDir dir;
      for (int i = 0; i < kRuns; ++i)
        write_file(dir.file(input(i)), links[i].text);
      write_file(dir.file("page.html"), "old page");
      if (c.second_link) {
        ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
      }
      Names names = list_dir(dir.path());
      std::vector<RunningTool> running;
      std::vector<std::string> err(kRuns);
      running.push_back(start_tool(
          with_faults(dir, {input(0), "page"}, std::string(c.fault) + ",pause-in-turn")));
      const bool stopped = wait_for_file(dir.file("stopped"));
      // A lock file only where the file system has no lock at all.
      const bool by_lock_file = file_exists(dir.file(kPageLock));
      for (int i = 1; i < kRuns; ++i)
        running.push_back(start_tool(with_faults(dir, {input(i), "page"}, c.fault)));
      for (int i = 1; i < kRuns; ++i)
        waited += stopped && read_err_until(running[i], waiting_line("page.html"), &err[i]);
      write_file(dir.file("go"), "");
      bool whole = stopped && by_lock_file == (std::string(c.fault) == "no-locks");
      for (int i = 0; i < kRuns; ++i)
        whole &= finish_within(running[i], err[i]).status == 0;
      const std::string now = read_file(dir.file("page.html"));
      whole &= std::any_of(links.begin(), links.end(),
                           [&](const NumberedLinks& l) { return l.page == now; });
      whole &= !c.second_link || same_file(dir.file("page.html"), dir.file("other.html"));
      names.insert(names.end(), {"go", "stopped"});
      std::sort(names.begin(), names.end());
      whole &= list_dir(dir.path()) == names;
      bad += !whole;
      if (!stopped)
        break;  // a run that never has its turn would make every round wait
    }
    SCOPED_TRACE(std::string(c.fault) + (c.second_link ? ", a second link" : ", a plain page"));
    EXPECT_EQ(bad, 0) << "of " << kRounds << " rounds of " << kRuns << " runs at once";
    EXPECT_EQ(waited, kRounds * (kRuns - 1)) << "runs that waited for the first one";
    std::printf("%s, %s: %d of %d rounds bad, %d of %d runs waited for the first\n", c.fault,
                c.second_link ? "second link" : "plain page", bad, kRounds, waited,
                kRounds * (kRuns - 1));
  }
}

// The first line of the file at `path`.
std::string first_line(const std::string& path) {
  const std::string text = read_file(path);
  return text.substr(0, text.find('\n'));
}

// This process's pid namespace, as a lock file names it.
std::string pid_namespace() {
  struct stat st;
  return stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : "-";
}

// When the process `pid` started, as its status in /proc says it.
std::string start_of(const std::string& pid) {
  const std::string stat = first_line("/proc/" + pid + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 0; i < 20; ++i)
    fields >> field;
  return field;
}

// A whole lock file's text, of the form a run writes.
std::string whole_lock(const std::string& pid, const std::string& host, const std::string& boot,
                       const std::string& start, const std::string& ns) {
  return pid + " " + host + " " + boot + " " + start + " " + ns + "\n";
}

std::string this_host() {
  char host[256] = {};
  EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
  return host;
}

// The ID of a process that has ended.
std::string dead_pid() {
  const pid_t dead = fork();
  if (dead == 0)
    _exit(0);
  EXPECT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  return std::to_string(dead);
}

// Where the file system offers no lock at all, a lock file of a live
// program is waited for, as is one from another pid namespace, whose runs
// cannot be told from here; one that a run which died left, one from
// before the system last booted, and one whose run's ID another process
// has got since are taken away, and so is one that holds no whole lock
// (empty, cut short, not of the lock's form, a pid of 0 or below), which
// no run can hold: a run writes its lock whole before it links it.
TEST(Turn, LockFileOfALiveRunIsWaitedForAndADeadRunsIsTakenAway) {
  const std::string host = this_host(), me = std::to_string(getpid()), dead = dead_pid();
  const std::string boot = first_line("/proc/sys/kernel/random/boot_id"), ns = pid_namespace();
  const std::string mine = whole_lock(me, host, boot, start_of(me), ns);
  struct Case {
    const char* what;
    std::string says;
    bool live;
  };
  const Case cases[] = {
      {"a live program's", mine, true},
      {"another pid namespace's", whole_lock(dead, host, boot, "1", "1"), true},
      {"a dead run's", whole_lock(dead, host, boot, "1", ns), false},
      {"another boot's", whole_lock(me, host, "00000000-0000-0000-0000-000000000000", "1", ns),
       false},
      {"one whose ID came back", whole_lock(me, host, boot, "1", ns), false},
      {"an empty", "", false},
      {"a cut short", mine.substr(0, mine.size() - 1), false},
      {"a cut short by a word", me + " " + host + " " + boot + " " + start_of(me) + "\n", false},
      {"a garbage",
       "\x7f"
       "ELF\x02\x01\x01 x y z w\n",
       false},
      {"a pid 0", whole_lock("0", host, boot, "1", ns), false},
      {"a negative pid", whole_lock("-" + me, host, boot, "1", ns), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " lock file");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    write_file(dir.file("page.html"), "old page");
    const std::string lock = dir.file(kPageLock);
    write_file(lock, c.says);
    RunningTool running = start_tool(with_faults(dir, {"in.txt", "page"}, "no-locks"));
    std::string err;
    if (c.live) {
      EXPECT_TRUE(read_err_until(running, waiting_line("page.html"), &err)) << escaped(err);
      EXPECT_EQ(read_file(lock), c.says) << "a live lock was touched";
      unlink(lock.c_str());
    }
    const RunResult r = finish_within(running, err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), c.live ? progress_to_writing("in.txt", "page.html") +
                                                waiting_line("page.html") + crlf("Done.\n")
                                          : complete_run("in.txt", "page.html"));
    EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    EXPECT_EQ(list_dir(dir.path()), (Names{"in.txt", "page.html"}));
  }
}

// Anything but a regular file under the lock's name (a FIFO, a folder, a
// symbolic link, whether it leads to a lock or nowhere, a device) is no
// run's lock and never goes away by itself: the run cannot have its turn,
// says so at once without waiting, and changes nothing.
TEST(Turn, LockNameThatIsNoFileRefusesTheTurnAtOnce) {
  struct Case {
    const char* what;
    int (*plant)(const std::string& lock, const std::string& dir);
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string& lock, const std::string&) { return mkfifo(lock.c_str(), 0644); }},
      {"a folder",
       [](const std::string& lock, const std::string&) { return mkdir(lock.c_str(), 0755); }},
      {"a link to a lock file",
       [](const std::string& lock, const std::string& dir) {
         write_file(dir + "/held", whole_lock(std::to_string(getpid()), this_host(),
                                              first_line("/proc/sys/kernel/random/boot_id"),
                                              start_of(std::to_string(getpid())), pid_namespace()));
         return symlink("held", lock.c_str());
       }},
      {"a link that leads nowhere",
       [](const std::string& lock, const std::string&) {
         return symlink("nowhere", lock.c_str());
       }},
      {"a device",
       [](const std::string& lock, const std::string&) {
         return mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3));
       }},
  };
  int refused = 0, planted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " under the lock's name");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    write_file(dir.file("page.html"), "old page");
    if (c.plant(dir.file(kPageLock), dir.path()) != 0) {
      EXPECT_NE(geteuid(), 0u) << "cannot plant it as root";
      std::printf("needs root to plant %s under the lock's name\n", c.what);
      continue;
    }
    ++planted;
    const Names before = list_dir(dir.path());
    const auto began = Clock::now();
    RunningTool running = start_tool(with_faults(dir, {"in.txt", "page"}, "no-locks"));
    const RunResult r = finish_within(running, "");
    const bool at_once = Clock::now() - began < std::chrono::seconds(5);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.err),
              progress_to_writing("in.txt", "page.html") + crlf("Error writing output"));
    EXPECT_EQ(read_file(dir.file("page.html")), "old page");
    EXPECT_EQ(list_dir(dir.path()), before);
    refused += at_once && r.status == 1;
  }
  EXPECT_EQ(refused, planted) << "runs refused the turn at once";
  EXPECT_GE(planted, 4);
}

// The ticks of processor time the process `pid` has used so far.
long cpu_ticks_of(pid_t pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  long user = 0, system = 0;
  for (int i = 0; i < 11 && fields >> field; ++i) {
  }
  fields >> user >> system;
  return user + system;
}

// In a sticky folder, an ordinary user cannot take away another user's
// stale lock file.  The run says that it waits, sleeps between its looks
// at the lock rather than spin, and after its bound gives up, changing
// nothing.
TEST(Turn, StaleLockThatCannotBeTakenAwayIsWaitedForThenGivenUp) {
  constexpr uid_t kUser = 65534, kOtherUser = 1;
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to plant another user's lock in a sticky folder";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  if (!user_can_enter(kUser, kUser, dir.path()))
    GTEST_SKIP() << "needs root in a folder that another user can enter";
  write_file(dir.file("in.txt"), kSmallLinks);
  write_file(dir.file("page.html"), "old page");
  ASSERT_EQ(chown(dir.file("page.html").c_str(), kUser, kUser), 0);
  const std::string lock = dir.file(kPageLock);
  const std::string stale = whole_lock(
      dead_pid(), this_host(), first_line("/proc/sys/kernel/random/boot_id"), "1", pid_namespace());
  write_file(lock, stale);
  ASSERT_EQ(chown(lock.c_str(), kOtherUser, kOtherUser), 0);
  RunOptions options = in_dir(dir, {"in.txt", "page"});
  options.uid = kUser;
  options.gid = kUser;
  options.env = {"COBWEAVE_FAULT=no-locks"};
  options = with_preloaded(options, COBWEAVE_PAGE_FAULTS, {});
  const auto began = Clock::now();
  RunningTool running = start_tool(options);
  std::string err;
  EXPECT_TRUE(read_err_until(running, waiting_line("page.html"), &err)) << escaped(err);
  const long ticks_before = cpu_ticks_of(running.pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long ticks_in_two_seconds = cpu_ticks_of(running.pid) - ticks_before;
  const RunResult r = finish_within(running, err);
  const auto waited = Clock::now() - began;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after_banner(r.err), progress_to_writing("in.txt", "page.html") +
                                     waiting_line("page.html") + crlf("Error writing output"));
  EXPECT_EQ(read_file(dir.file("page.html")), "old page");
  EXPECT_EQ(read_file(lock), stale);
  EXPECT_EQ(list_dir(dir.path()), (Names{kPageLock, "in.txt", "page.html"}));
  EXPECT_GE(waited, std::chrono::seconds(10)) << "the run gave up before its bound";
  // A run that spins uses a core's worth; one that sleeps, next to none.
  EXPECT_LT(ticks_in_two_seconds, sysconf(_SC_CLK_TCK) / 5) << "ticks of processor time";
}

// A run's own lock file says who it is, so that another run can tell it
// stale: its process ID, host, boot, start and pid namespace.
TEST(Turn, LockFileSaysWhoseItIs) {
  TempDir dir;
  write_file(dir.file("in.txt"), kSmallLinks);
  write_file(dir.file("page.html"), "old page");
  ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
  RunningTool running = start_tool(with_faults(dir, {"in.txt", "page"}, "no-locks,pause-in-place"));
  ASSERT_TRUE(wait_for_file(dir.file("stopped")));
  const pid_t run = running.pid;
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::istringstream says(read_file(dir.file(kPageLock)));
  std::string pid, its_host, boot, start, ns;
  says >> pid >> its_host >> boot >> start >> ns;
  const std::string stat = first_line("/proc/" + pid + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 0; i < 20; ++i)
    fields >> field;
  write_file(dir.file("go"), "");
  const RunResult r = finish_within(running, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pid, std::to_string(run));
  EXPECT_EQ(its_host, host);
  EXPECT_EQ(boot, first_line("/proc/sys/kernel/random/boot_id"));
  EXPECT_EQ(start, field);
  EXPECT_EQ(ns, pid_namespace());
  EXPECT_FALSE(file_exists(dir.file(kPageLock)));
}

namespace {

// The calls a run made, as the preloaded library wrote them: one a line,
// the call and the last parts of the names it acted on.
std::vector<std::string> calls_in(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);)
    calls.push_back(line);
  return calls;
}

// Where the first call that begins with `start` stands in `calls`; the
// end where there is none.
std::size_t first_call(const std::vector<std::string>& calls, const std::string& start) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind(start, 0) == 0)
      return i;
  return calls.size();
}

std::size_t last_call(const std::vector<std::string>& calls, const std::string& start) {
  for (std::size_t i = calls.size(); i-- > 0;)
    if (calls[i].rfind(start, 0) == 0)
      return i;
  return calls.size();
}

std::string listed(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls)
    text += "\n  " + call;
  return text;
}

// The page written into its old file: the kept old bytes and the folder
// (`folder_flush`) flushed before the first byte over the page, the page
// after the last and before the kept copy goes.
void expect_flushes_in_place(const std::vector<std::string>& calls,
                             const std::string& folder_flush) {
  const std::size_t first_over = first_call(calls, "pwrite page.html");
  const std::size_t page_flushed = last_call(calls, "fdatasync page.html");
  const std::size_t kept_gone = first_call(calls, "unlink .cobweave-old-");
  EXPECT_LT(first_call(calls, "fdatasync .cobweave-old-"), first_over) << listed(calls);
  EXPECT_LT(first_call(calls, folder_flush), first_over) << listed(calls);
  EXPECT_LT(last_call(calls, "pwrite page.html"), page_flushed) << listed(calls);
  EXPECT_LT(page_flushed, kept_gone) << listed(calls);
  EXPECT_NE(kept_gone, calls.size()) << listed(calls);
}

// The page moved over its own link file: its bytes flushed before the
// move, the folder after.
void expect_flushes_around_the_move(const std::vector<std::string>& calls,
                                    const std::string& folder_flush) {
  const std::size_t moved =
      std::min(first_call(calls, "swap .cobweave-"), first_call(calls, "rename .cobweave-"));
  EXPECT_LT(first_call(calls, "fdatasync .cobweave-"), moved) << listed(calls);
  EXPECT_LT(moved, first_call(calls, folder_flush)) << listed(calls);
  EXPECT_NE(first_call(calls, folder_flush), calls.size()) << listed(calls);
}

// An ordinary page, moved over the old one without a flush.
void expect_no_flush(const std::vector<std::string>& calls) {
  EXPECT_EQ(first_call(calls, "fdatasync"), calls.size()) << listed(calls);
  EXPECT_EQ(first_call(calls, "fsync"), calls.size()) << listed(calls);
  EXPECT_NE(first_call(calls, "swap .cobweave-"), calls.size()) << listed(calls);
}

}  // namespace

// Where the page replaces bytes that exist nowhere else, they are on the
// disk before they go.  The page that replaces its own link file, moved
// over it: the page's bytes are flushed before the move, the folder after.
// A page written into its old file (it has a second link; its own link
// file or not): the kept old bytes and their name are flushed before the
// first byte goes over the page, and the page before the kept copy goes.
// An ordinary page, which its link file can make again, flushes nothing.
TEST(Turn, FlushesComeBeforeWhatTheyGuard) {
  struct Case {
    const char* what;
    bool own_link_file;
    bool second_link;
  };
  const Case cases[] = {{"an ordinary page", false, false},
                        {"a page over its own link file", true, false},
                        {"a page written in place", false, true},
                        {"its own link file, written in place", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = c.own_link_file ? "page.html" : "in.txt";
    write_file(dir.file(input), kSmallLinks);
    if (!c.own_link_file)
      write_file(dir.file("page.html"), "old page");
    if (c.second_link) {
      ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
    }
    const std::string log = dir.path() + ".calls";
    const RunResult r = run_tool(with_faults(dir, {input, "page"}, "", log));
    const std::vector<std::string> calls = calls_in(log);
    unlink(log.c_str());
    EXPECT_EQ(r.status, 0) << escaped(r.err);
    EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    const std::string folder = "fsync " + dir.path().substr(dir.path().rfind('/') + 1);
    if (c.second_link)
      expect_flushes_in_place(calls, folder);
    else if (c.own_link_file)
      expect_flushes_around_the_move(calls, folder);
    else
      expect_no_flush(calls);
  }
}

// In a folder that its user may write but not read (mode 0333), a page
// that replaces its own link file, and one with a second link, which is
// rewritten in place, are flushed all the same, by their file system
// where the folder cannot be opened to be flushed: the run ends as
// anywhere else.  Run as an ordinary user, whom the folder's mode binds.
TEST(Turn, PageInAFolderThatCannotBeReadIsFlushedAndDone) {
  constexpr uid_t kUser = 65534;
  const bool root = geteuid() == 0;
  const NumberedLinks links = numbered_links(300, "new", 0, true);
  for (const bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "a second link, written in place" : "its own link file, moved over");
    TempDir dir;
    if (root && !user_can_enter(kUser, kUser, dir.path()))
      GTEST_SKIP() << "needs root in a folder that another user can enter";
    write_file(dir.file("page.html"), links.text);
    if (second_link) {
      ASSERT_EQ(link(dir.file("page.html").c_str(), dir.file("other.html").c_str()), 0);
    }
    RunOptions options = in_dir(dir, {"page.html", "page"});
    if (root) {
      options.uid = options.gid = kUser;
      for (const char* name : {"", "/page.html"})
        ASSERT_EQ(chown((dir.path() + name).c_str(), kUser, kUser), 0);
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0333), 0);
    const RunResult r = run_tool(options);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), complete_run("page.html", "page.html"));
    EXPECT_TRUE(read_file(dir.file("page.html")) == page_of(links.text)) << "not the new page";
    EXPECT_EQ(second_link, same_file(dir.file("page.html"), dir.file("other.html")));
    EXPECT_FALSE(holds_temp_file(dir));
  }
}

// The moment a run takes its turn by a lock file, it holds every file it
// ever names for a signal to remove at once: the page's new version, the
// lock file and the same lock under the name it was made by.  SIGTERM
// then, which waits until the lock is linked, removes all three, and
// leaves the old page as it was; let go, the run puts its page in place.
TEST(Turn, SignalRemovesEveryFileARunHoldsAtOnce) {
  for (const bool end_it : {true, false}) {
    SCOPED_TRACE(end_it ? "SIGTERM" : "let go");
    TempDir dir;
    write_file(dir.file("in.txt"), kSmallLinks);
    write_file(dir.file("page.html"), "old page");
    RunningTool running =
        start_tool(with_faults(dir, {"in.txt", "page"}, "no-locks,pause-in-turn"));
    ASSERT_TRUE(wait_for_file(dir.file("stopped"))) << "the run never took its turn";
    Names held;
    for (const std::string& name : list_dir(dir.path()))
      if (is_temp_name(name))
        held.push_back(name);
    if (end_it)
      kill(running.pid, SIGTERM);
    write_file(dir.file("go"), "");
    const RunResult r = finish_within(running, "");
    EXPECT_EQ(held.size(), 3u) << "files the run held beside the page";
    if (end_it) {
      EXPECT_EQ(r.signal, SIGTERM) << escaped(r.err);
      EXPECT_EQ(read_file(dir.file("page.html")), "old page");
    } else {
      EXPECT_EQ(after_banner(r.err), complete_run("in.txt", "page.html"));
      EXPECT_EQ(read_file(dir.file("page.html")), kSmallPage);
    }
    EXPECT_EQ(list_dir(dir.path()), (Names{"go", "in.txt", "page.html", "stopped"}));
  }
}
