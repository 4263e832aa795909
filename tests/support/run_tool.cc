/*
 * Runs the built program as a child process, if need be as another user or with a library
 * preloaded, and collects its output and how it ended. The option builders prepare a RunOptions,
 * start_tool turns it into a running child with two pipes, and finish_tool drains the pipes, reaps
 * the child and clears the handle. Between those two calls a test may wait for a file or for words
 * on standard error; finish_within puts a time limit on the ending. For another user, the tool and
 * the preloaded library are first copied to a folder that user can reach.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Splits at white space and knows no quoting: "emu -L /lib" gives three words, and a null or blank
// text none.
std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// Drops to the user and group `uid`:`gid` in a child; false when the
// system refuses.
bool become(long long uid, long long gid) {
  // The groups go first: once setuid has given up root, setgroups and setgid would be refused. A
  // negative id leaves that part as it is.
  if (gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0))
    return false;
  return uid < 0 || setuid(static_cast<uid_t>(uid)) == 0;
}

}  // namespace

namespace {

// A copy of the file `path`, which every user may read and run, in a
// folder under /tmp that every user may enter (the build's own folder may
// lie in a home closed to others).  The folder is made on the first call
// and goes, with every copy, when the tests end.
std::string copy_for_any_user(const std::string& path) {
  namespace fs = std::filesystem;
  struct Folder {
    std::string dir;
    Folder() {
      char name[] = "/tmp/cobweave-tool-XXXXXX";
      // mkdtemp makes the folder with mode 0700, which shuts other users out until chmod opens it
      // for entering and reading.
      if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0)
        throw std::runtime_error("cannot make a folder for the program in /tmp");
      dir = name;
    }
    ~Folder() {
      // The overload with an error code reports a failed removal there instead of throwing out of
      // a destructor.
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  };
  static const Folder folder;
  const std::string copy = folder.dir + "/" + fs::path(path).filename().string();
  std::error_code ec;
  // Copies are told apart by file name alone, so a later call for the same name gets the first
  // copy back.
  if (!fs::exists(copy, ec)) {
    fs::copy_file(path, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  return copy;
}

}  // namespace

const std::string& tool_for_any_user() {
  static const std::string copy = copy_for_any_user(tool_path());
  return copy;
}

// Lets the system itself judge, by becoming the user in a child, since the parent could not take
// its own rights back afterwards. access checks the real ids, which setuid and setgid change along
// with the effective ones when root calls them. Without root the answer is false.
bool user_can_enter(long long uid, long long gid, const std::string& dir) {
  if (geteuid() != 0)
    return false;
  pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0)
    _exit(become(uid, gid) && access(dir.c_str(), X_OK) == 0 ? 0 : 1);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

std::string tool_path() {
  if (const char* env = std::getenv("COBWEAVE_BINARY"); env && *env)
    return env;
  return COBWEAVE_BINARY;
}

bool under_emulator() {
  const char* env = std::getenv("COBWEAVE_EMULATOR");
  return env != nullptr && *env != '\0';
}

RunningTool start_tool(const RunOptions& options) {
  std::vector<std::string> argv;
  if (options.program.empty()) {
    argv = split_words(std::getenv("COBWEAVE_EMULATOR"));
    // Another user may be unable to reach the build's folder, so a change of user or group runs
    // the copy; a program named in the options is run from where it is.
    argv.push_back(options.uid >= 0 || options.gid >= 0 ? tool_for_any_user() : tool_path());
  } else {
    argv.push_back(options.program);
  }
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  if (options.err_reader_gone) {
    // Gone before the child is made: no process holds the read end, so its
    // first message meets a pipe without a reader.
    close(err_pipe[0]);
    // The -1 tells both the child and the parent below that this end is closed already.
    err_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // If the child kept a read end, a write after the parent closed its own would still find a
    // reader and raise no SIGPIPE.
    close(out_pipe[0]);
    if (err_pipe[0] >= 0)
      close(err_pipe[0]);
    // _exit leaves without flushing the stdio buffers copied from the parent. The status shows
    // which step failed: 126 the folder, 125 the change of user, 127 the exec.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    // A runner that started us in the background, under nohup or from a
    // program of its own may have left signals ignored or blocked, and exec
    // keeps both.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP)
        signal(sig, SIG_DFL);
    // This has to follow the reset above, which would undo it.
    for (int sig : options.ignored_signals)
      signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const std::string& setting : options.env)
      putenv(const_cast<char*>(setting.c_str()));
    if (options.umask >= 0)
      umask(static_cast<mode_t>(options.umask));
    // A negative limit keeps the inherited one. Soft and hard limit are set alike, so the tool
    // cannot raise its soft limit again.
    if (options.file_size_limit >= 0) {
      struct rlimit lim {
        static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)
      };
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.core_limit >= 0) {
      struct rlimit lim {
        static_cast<rlim_t>(options.core_limit), static_cast<rlim_t>(options.core_limit)
      };
      setrlimit(RLIMIT_CORE, &lim);
    }
    // Comes after chdir, which therefore still runs with the parent's rights.
    if (!become(options.uid, options.gid))
      _exit(125);
    if (options.memory_limit >= 0) {
      struct rlimit lim {
        static_cast<rlim_t>(options.memory_limit), static_cast<rlim_t>(options.memory_limit)
      };
      setrlimit(RLIMIT_AS, &lim);
    }
    std::vector<char*> cargv;
    for (std::string& a : argv)
      cargv.push_back(a.data());
    // execvp finds the end of the arguments by this null pointer.
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  // The reads in finish_tool meet end of file only when no write end is left open, the parent's
  // own included.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // /dev/null gives end of file at once, so finish_tool can treat both descriptors alike.
  if (err_pipe[0] < 0)
    err_pipe[0] = open("/dev/null", O_RDONLY);
  return RunningTool{pid, out_pipe[0], err_pipe[0]};
}

// Watches both pipes at once: draining one first could block for ever while the child waits for
// room in the other.
RunResult finish_tool(RunningTool& running) {
  RunResult result;
  struct pollfd fds[2] = {{running.out_fd, POLLIN, 0}, {running.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll passes over a negative descriptor, so the other stream goes on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  // Closed pipes do not mean the child has ended, so this waits for it, and again when a signal
  // breaks in.
  while (waitpid(running.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
    result.core_dumped = WCOREDUMP(wstatus);
  }
  running = RunningTool{};
  return result;
}

// Device and inode together name a file. stat follows links, so a link and its target are the same
// file; a path that cannot be looked up equals nothing.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The uid and gid must be in the options before this call, because they decide here whether the
// library is copied.
RunOptions with_preloaded(RunOptions options, const std::string& library,
                          const std::vector<std::string>& settings,
                          const std::string& sanitizer_options) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const bool other_user = options.uid >= 0 || options.gid >= 0;
  options.env.push_back("LD_PRELOAD=" + (other_user ? copy_for_any_user(library) : library));
  options.env.insert(options.env.end(), settings.begin(), settings.end());
  // Later sanitizer options override earlier ones, so the additions follow the inherited text:
  // "a=1" becomes "a=1:verify_asan_link_order=0". Without that option the sanitizer's runtime
  // stops the program when a preloaded library comes before it.
  options.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                        ":verify_asan_link_order=0" + sanitizer_options);
  return options;
}

// The sanitizer's own handlers for these signals are switched off, which leaves the faults to
// whatever handlers the tool installs. A core limit of 0 keeps crashing runs from leaving core
// files.
RunOptions with_page_faults(const std::string& library, const TempDir& dir,
                            std::vector<std::string> args, const std::string& fault) {
  RunOptions options = with_preloaded(
      in_dir(dir, std::move(args)), library,
      {"COBWEAVE_FAULT=" + fault, "COBWEAVE_FAULT_DIR=" + dir.path()},
      ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
  options.core_limit = 0;
  return options;
}

RunResult run_tool(const RunOptions& options) {
  RunningTool running = start_tool(options);
  return finish_tool(running);
}

RunOptions in_dir(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = dir.path();
  return options;
}

bool wait_for_file(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!file_exists(path)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Searches all of *err after each read, because the wanted words may arrive in pieces. An empty
// `wanted` means reading to the end of the stream: end of file then gives true, where it gives
// false for words not found. Thirty seconds cover the whole call, so each poll gets only the time
// left.
bool read_err_until(RunningTool& running, const std::string& wanted, std::string* err) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (wanted.empty() || err->find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd fd = {running.err_fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char buffer[4096];
    const ssize_t n = read(running.err_fd, buffer, sizeof buffer);
    if (n <= 0)
      return wanted.empty();
    err->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// `err` is what the test has read already and goes in front of the rest. A late child is killed
// first, as finish_tool would otherwise wait for it without limit; the delay goes to `ended`, or
// fails the test when that is null.
RunResult finish_within(RunningTool& running, std::string err, bool* ended) {
  const bool in_time = read_err_until(running, "", &err);
  if (!in_time)
    kill(running.pid, SIGKILL);
  if (ended != nullptr)
    *ended = in_time;
  else if (!in_time)
    ADD_FAILURE() << "the run did not end within thirty seconds";
  RunResult r = finish_tool(running);
  r.err = err + r.err;
  return r;
}
