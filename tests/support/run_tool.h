// Runs the built cobweave, or another program, as a child process, for the
// end-to-end tests; POSIX only.
#ifndef COBWEAVE_TESTS_RUN_TOOL_H_
#define COBWEAVE_TESTS_RUN_TOOL_H_

#include <sys/types.h>
#include <string>
#include <vector>

#include "support/test_util.h"

// How a child is started: its arguments, folder, limits, signals and
// environment.
struct RunOptions {
  std::vector<std::string> args;     // the words after the program's name
  std::string program;               // run this instead of cobweave ("" = cobweave)
  std::string cwd;                   // working folder of the child ("" = ours)
  long long file_size_limit = -1;    // RLIMIT_FSIZE in bytes
  long long memory_limit = -1;       // RLIMIT_AS in bytes
  long long core_limit = -1;         // RLIMIT_CORE in bytes (-1 = ours)
  int umask = -1;                    // the child's umask (-1 = ours)
  std::vector<int> ignored_signals;  // set to SIG_IGN in the child
  bool err_reader_gone = false;      // standard error a pipe nobody reads from
  std::vector<std::string> env;      // NAME=value settings added to the child's environment
  // Runs the child as this user and group (-1 = ours); needs root.  The
  // program is then run from a copy that any user can reach.
  long long uid = -1;
  long long gid = -1;
};

// How a child ended and all it wrote.
struct RunResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it, or 0
  bool core_dumped = false;
  std::string out;  // all of standard output
  std::string err;  // all of standard error
};

// A child that has been started and not yet waited for.
struct RunningTool {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// The program under test: $COBWEAVE_BINARY, else the one this build made.
std::string tool_path();

// True when the program runs under an emulator ($COBWEAVE_EMULATOR, say
// "wine"), where POSIX-only cases are skipped.
bool under_emulator();

// Every child starts as a user's shell starts a program: no signal blocked
// and every signal at its default action, whatever the test runner left
// behind, except for those listed in ignored_signals.
RunningTool start_tool(const RunOptions& options);
// Collects all the child's output and waits for it to end.
RunResult finish_tool(RunningTool& running);
// Starts the child and finishes it.
RunResult run_tool(const RunOptions& options);

// Waits up to thirty seconds for the file `path` to appear.
bool wait_for_file(const std::string& path);

// Reads the running child's standard error into `err` until it holds
// `wanted`, or, for "", until the child closes it by ending (true); false
// when thirty seconds pass first.
bool read_err_until(RunningTool& running, const std::string& wanted, std::string* err);

// Finishes the child, which must end within thirty seconds; one that has
// not is killed, and then `ended` is set false, or the test fails where
// `ended` is null.  `err` is what was read of its standard error before.
RunResult finish_within(RunningTool& running, std::string err, bool* ended = nullptr);

// True when the names `a` and `b` both lead to one file.
bool same_file(const std::string& a, const std::string& b);

// True in a build with AddressSanitizer, whose runtime reserves terabytes of
// address space up front (so that no run can have an address-space limit)
// and reports a crash before the program's own handlers see it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// `options` with the library `library` preloaded into the child and the
// NAME=value `settings` that choose what it does.  A sanitizer's runtime
// need not come first then; `sanitizer_options` are added to its own.
// For a run as another user (`options.uid` or `gid` set before), the
// library is copied where that user can reach it, as the program is.
RunOptions with_preloaded(RunOptions options, const std::string& library,
                          const std::vector<std::string>& settings,
                          const std::string& sanitizer_options = "");

// A run in `dir` of the words `args` with the page faults' library
// `library` preloaded, the fault `fault` ("" for none) chosen, its stops
// noted in `dir`, and no core file left by a signal it is made to end by.
// A sanitized build's runtime is kept from taking the fault signals first.
RunOptions with_page_faults(const std::string& library, const TempDir& dir,
                            std::vector<std::string> args, const std::string& fault);

// The program copied into a fresh folder under /tmp that every user may
// enter and run it from (the build's own folder may lie in a home closed to
// others), made on the first call and removed when the tests end.
const std::string& tool_for_any_user();

// True when the user and group `uid`:`gid` may enter the folder `dir` and
// every folder above it.  False also where that cannot be found out (we are
// not root).
bool user_can_enter(long long uid, long long gid, const std::string& dir);

// Options for a run with `args` in the folder `dir`.
RunOptions in_dir(const TempDir& dir, std::vector<std::string> args);

#endif  // COBWEAVE_TESTS_RUN_TOOL_H_
