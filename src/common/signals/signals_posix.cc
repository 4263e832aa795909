// The signal handlers on POSIX systems.
#include "common/signals/signals.h"

#include <atomic>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/signals/signal_state.h"
#include "common/streams/write_all.h"

namespace {

// Signals whose default action ends the process, SIGKILL aside, which
// cannot be caught.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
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

// One past the highest signal number; NSIG is not in POSIX, but every
// system we know has it.
#ifdef NSIG
constexpr int kSignalLimit = NSIG;
#else
constexpr int kSignalLimit = 65;
#endif

// Signals that the system raises for a fault of the running code itself,
// with a code above 0 that says which fault.  Sent through a file's owner
// (F_SETSIG) these get SI_SIGIO, below 0; every other signal sent so gets
// a code above 0 (POLL_IN for a pipe with bytes to read).
constexpr int kSystemFaultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// Signals that report a fault of the running code itself; they cannot wait.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

template <std::size_t N>
bool is_one_of(int sig, const int (&signals)[N]) {
  for (int each : signals)
    if (sig == each)
      return true;
  return false;
}

// True for a fault that the system raised for what the program itself did:
// one of the fault signals with a code above 0.  Any other signal may come
// with such a code from any program (F_SETSIG on a pipe gives POLL_IN).
bool raised_by_the_system(int sig, const siginfo_t* info) {
  return info != nullptr && info->si_code > 0 && is_one_of(sig, kSystemFaultSignals);
}

// True for a signal that came from the program itself: a fault the system
// raised for it, or one it sent itself with kill(), raise() or abort(),
// where the system fills in the sender (and sends SIGPIPE and SIGXFSZ for
// its own writes so).  Every other code (sigqueue(), a timer, a message
// queue, asynchronous I/O, a file's owner) any program may forge, its
// sender included.
bool from_the_program(int sig, const siginfo_t* info) {
  if (info == nullptr)
    return false;
  if (raised_by_the_system(sig, info))
    return true;
  return (info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid == getpid();
}

// True for a fault in reading the mapped input, which the system reports
// with the address that faulted.
bool input_fault(int sig, const siginfo_t* info) {
  return sig == SIGBUS && raised_by_the_system(sig, info) && in_mapped_input(info->si_addr);
}

bool installed = false;
// Every ending signal, the real-time ones included; made once, by
// install_signal_handlers().
sigset_t ending_signals;
// How many SignalsHeld live; read by the handler.
std::atomic<int> held{0};
sigset_t mask_before_hold;
// A fault signal sent from outside while signals were held, which waits
// until they are not: it cannot be blocked, as a real fault would then end
// the process at once.
volatile sig_atomic_t deferred_signal = 0;

// A SIGPIPE or SIGXFSZ that the system sends the process because one of its
// own writes went to a pipe without a reader or past the file-size limit.
// That write fails with EPIPE or EFBIG, and the failure is handled where it
// is made.  The same signal sent by another process ends the run.
bool sent_for_own_write(int sig, const siginfo_t* info) {
  return (sig == SIGPIPE || sig == SIGXFSZ) && from_the_program(sig, info);
}

// The exit status of a process that a signal ended, as shells give it: this
// and the signal's number, for the rare run that outlives raising it.
constexpr int kStatusOfSignalBase = 128;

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
  _exit(kStatusOfSignalBase + sig);
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  if (sent_for_own_write(sig, info))
    return;
  if (held.load() > 0 && is_one_of(sig, kFaultSignals) && !from_the_program(sig, info)) {
    deferred_signal = sig;
    return;
  }
  remove_watched_files();
  if (input_fault(sig, info)) {
    const std::string& message = input_fault_message();
    write_all(STDERR_FILENO, message.data(), message.size());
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

}  // namespace

// Takes every ending signal still at its default.  One that is ignored
// stays so, and one that already has a handler (a sanitizer's, in a
// checked build) keeps it.
void install_signal_handlers() {
  if (installed)
    return;
  installed = true;
  sigemptyset(&ending_signals);
  for (int sig : kEndingSignals)
    sigaddset(&ending_signals, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    sigaddset(&ending_signals, sig);
#endif
  for (int sig = 1; sig < kSignalLimit; ++sig) {
    struct sigaction old;
    if (sigismember(&ending_signals, sig) == 1 && sigaction(sig, nullptr, &old) == 0 &&
        !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
      take_signal(sig);
  }
}

void remove_file_in_handler(const char* path, int folder) {
  if (folder < 0) {
    unlink(path);
    return;
  }
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/')
      name = p + 1;
  unlinkat(folder, name, 0);
}

// The fault is ours to report even where another handler was there first.
void watch_input_faults() { take_signal(SIGBUS); }

void deliver_message(const char* data, std::size_t size) {
  install_signal_handlers();
  write_all(STDERR_FILENO, data, size);
}

SignalsHeld::SignalsHeld() {
  install_signal_handlers();
  if (held++ > 0)
    return;
  sigset_t set = ending_signals;
  for (int sig : kFaultSignals)
    sigdelset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

SignalsHeld::~SignalsHeld() {
  if (--held > 0)
    return;
  sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
  // Raised here, by the program itself, it is no longer held back.
  if (const int sig = deferred_signal) {
    deferred_signal = 0;
    raise(sig);
  }
}
