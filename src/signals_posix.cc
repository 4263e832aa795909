// The signal handlers on POSIX systems.
#include "signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <signal.h>
#include <unistd.h>

namespace {

// Signals whose default action ends the process, SIGKILL aside, which
// cannot be caught.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Signals that report a fault of the running code itself; they cannot wait.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

constexpr int kMaxFiles = 4;
std::atomic<const char*> watched_files[kMaxFiles];

std::string input_fault_message;
std::atomic<bool> input_fault_ready{false};
const char* volatile input_begin = nullptr;
const char* volatile input_end = nullptr;

// True for a fault in reading the mapped input.
bool input_fault(int sig, const siginfo_t* info) {
  if (sig != SIGBUS || !input_fault_ready.load() || info == nullptr)
    return false;
  const char* at = static_cast<const char*>(info->si_addr);
  return at >= input_begin && at < input_end;
}

bool installed = false;
int held = 0;
sigset_t mask_before_hold;

void remove_watched_files() {
  for (std::atomic<const char*>& file : watched_files)
    if (const char* path = file.load())
      unlink(path);
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A SIGPIPE or SIGXFSZ that the system sends the process because one of its
// own writes went to a pipe without a reader or past the file-size limit.
// That write fails with EPIPE or EFBIG, and the failure is handled where it
// is made.  The same signal sent by another process ends the run.
bool sent_for_own_write(int sig, const siginfo_t* info) {
  if ((sig != SIGPIPE && sig != SIGXFSZ) || info == nullptr)
    return false;
  if (info->si_code > 0)
    return true;  // made by the system for an event of ours
  return info->si_code == SI_USER && info->si_pid == getpid();
}

// Ends the process by `sig` with its default action.  The handler runs with
// every signal blocked, so the signal raised here waits until it is
// unblocked, and then acts at once.
[[noreturn]] void end_by(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  if (sent_for_own_write(sig, info))
    return;
  remove_watched_files();
  if (input_fault(sig, info)) {
    write_all(2, input_fault_message.data(), input_fault_message.size());
    _exit(1);
  }
  end_by(sig);
}

void take_signal(int sig) {
  struct sigaction action = {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Takes every ending signal still at its default.  One that is ignored
// stays so, and one that already has a handler (a sanitizer's, in a
// checked build) keeps it.
void install() {
  if (installed)
    return;
  installed = true;
  auto take_if_default = [](int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL)
      take_signal(sig);
  };
  for (int sig : kEndingSignals)
    take_if_default(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    take_if_default(sig);
#endif
}

}  // namespace

bool remove_file_on_signal(const char* path) {
  install();
  for (std::atomic<const char*>& file : watched_files) {
    const char* empty = nullptr;
    if (file.compare_exchange_strong(empty, path))
      return true;
  }
  return false;
}

void keep_file_on_signal(const char* path) {
  for (std::atomic<const char*>& file : watched_files) {
    const char* expected = path;
    file.compare_exchange_strong(expected, nullptr);
  }
}

void report_input_fault_on_signal(const char* begin, const char* end,
                                  const std::string& message) {
  install();
  input_fault_ready = false;
  input_fault_message = message;
  input_begin = begin;
  input_end = end;
  input_fault_ready = true;
  // The fault is ours to report even where another handler was there first.
  take_signal(SIGBUS);
}

void forget_input_fault() { input_fault_ready = false; }

void deliver_message(const char* data, std::size_t size) {
  install();
  write_all(2, data, size);
}

SignalsHeld::SignalsHeld() {
  install();
  if (held++ > 0)
    return;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals)
    sigaddset(&set, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    sigaddset(&set, sig);
#endif
  for (int sig : kFaultSignals)
    sigdelset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

SignalsHeld::~SignalsHeld() {
  if (--held == 0)
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}
