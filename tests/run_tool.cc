/*
 * Runs the built program as a child process under chosen settings and collects what it prints and
 * how it ends. start_tool forks and hands back the pid with the read ends of two pipes;
 * finish_tool drains the pipes, reaps the child and clears the handle, so a test can act on the
 * running child between the two calls. The other helpers make throwaway folders, read and write
 * whole files and cut the banner off standard error.
 */
#include "run_tool.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// Goes depth first, since rmdir takes only empty folders. lstat looks at a symbolic link itself,
// so the link is unlinked and its target left alone.
void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    // A folder left without read or write permission could be neither listed nor emptied.
    chmod(path.c_str(), 0700);
    for (const std::string& name : list_dir(path))
      remove_tree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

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
    // The emulator's words stand before the tool's path, so exec starts the emulator with the tool
    // as its argument; with the variable unset the tool itself is argv[0].
    argv = split_words(std::getenv("COBWEAVE_EMULATOR"));
    argv.push_back(tool_path());
  } else {
    argv.push_back(options.program);
  }
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    // A runner that started us in the background, under nohup or from a
    // program of its own may have left signals ignored or blocked, and exec
    // keeps both.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP)
        signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals)
      signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // putenv keeps the pointer itself, which stays good because the strings in options live until
    // the exec.
    for (const std::string& setting : options.env)
      putenv(const_cast<char*>(setting.c_str()));
    if (options.umask >= 0)
      umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      struct rlimit lim{static_cast<rlim_t>(options.file_size_limit),
                        static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.core_limit >= 0) {
      struct rlimit lim{static_cast<rlim_t>(options.core_limit),
                        static_cast<rlim_t>(options.core_limit)};
      setrlimit(RLIMIT_CORE, &lim);
    }
    // The groups go first: once setuid has given up root, setgroups and setgid would be refused.
    if (options.gid >= 0 && (setgroups(0, nullptr) != 0 ||
                             setgid(static_cast<gid_t>(options.gid)) != 0))
      _exit(125);
    if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0)
      _exit(125);
    if (options.memory_limit >= 0) {
      struct rlimit lim{static_cast<rlim_t>(options.memory_limit),
                        static_cast<rlim_t>(options.memory_limit)};
      setrlimit(RLIMIT_AS, &lim);
    }
    std::vector<char*> cargv;
    for (std::string& a : argv)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  // finish_tool sees end of file only when no write end is open, the parent's own included.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.err_reader_gone) {
    // Gone before the child writes anything: its first message meets a
    // pipe without a reader.
    close(err_pipe[0]);
    err_pipe[0] = open("/dev/null", O_RDONLY);
  }
  return RunningTool{pid, out_pipe[0], err_pipe[0]};
}

// Watches both pipes at once: reading one to its end first could block for ever, with the child
// waiting for room in the other.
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
      // A closed pipe with nothing left in it may report POLLHUP without POLLIN; the read then
      // returns 0 and the stream is finished.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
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

RunResult run_tool(const RunOptions& options) {
  RunningTool running = start_tool(options);
  return finish_tool(running);
}

const std::string& banner() {
  static const std::string text = crlf(
      "Welcome to Cobweave v1.0 - sorted web pages from link lists.\n"
      "cobweave@example.org\nhttps://cobweave.example.org/\n\n");
  return text;
}

// A wrong banner fails the test without stopping it, and the same number of bytes is cut off
// regardless. Text shorter than the banner gives an empty string, as substr past the end would
// throw.
std::string after_banner(const std::string& err) {
  const std::string& b = banner();
  EXPECT_EQ(err.substr(0, b.size()), b) << "standard error does not begin with the banner";
  return err.size() >= b.size() ? err.substr(b.size()) : std::string();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/cobweave-test-XXXXXX";
  // mkdtemp writes the name it chose over the six X's in place, so templ holds the real path
  // afterwards.
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() { remove_tree(path_); }

// A backward search from position 0 can match only there, which makes this a test for a prefix.
bool is_temp_name(const std::string& name) { return name.rfind(".cobweave-", 0) == 0; }

// True once a temporary file is seen in the folder. False when the page's size is no longer
// old_size, or after thirty seconds; the new page must therefore differ in length from the old one
// for the early end to work. A page that does not exist yet just keeps the loop going.
bool wait_for_temp_file(const TempDir& dir, const std::string& page, std::size_t old_size) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& n : list_dir(dir.path()))
      if (is_temp_name(n))
        return true;
    struct stat st{};
    if (stat(dir.file(page).c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) != old_size)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

// lstat does not follow links, so a symbolic link whose target is missing still counts as
// existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// readdir promises no order, so the names are sorted to let tests compare whole lists. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Puts a CR before each LF even where one stands already: "a\n" becomes "a\r\n", and "a\r\n"
// becomes "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}
