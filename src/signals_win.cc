// The signal handlers on Windows, where the C runtime knows only a few
// signals, runs the handler of an interrupt on a thread of its own, and has
// no mask: a signal that comes while signals are held is noted and acted on
// when they are let go.
#include "signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include <io.h>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGBREAK};

constexpr int kMaxFiles = 4;
std::atomic<const char*> watched_files[kMaxFiles];

bool installed = false;
std::atomic<int> held{0};
std::atomic<int> pending{0};

extern "C" void on_signal(int sig) {
  if (held.load() > 0) {
    pending = sig;
    std::signal(sig, on_signal);  // the runtime has put back the default
    return;
  }
  for (std::atomic<const char*>& file : watched_files)
    if (const char* path = file.load())
      _unlink(path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install() {
  if (installed)
    return;
  installed = true;
  for (int sig : kEndingSignals) {
    if (std::signal(sig, on_signal) == SIG_IGN)
      std::signal(sig, SIG_IGN);
  }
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

// The input is never mapped on Windows, so it cannot fault under the run.
void report_input_fault_on_signal(const std::string&) {}

void deliver_message(const char* data, std::size_t size) {
  install();
  std::fwrite(data, 1, size, stderr);
  std::fflush(stderr);
}

SignalsHeld::SignalsHeld() {
  install();
  ++held;
}

SignalsHeld::~SignalsHeld() {
  if (--held == 0) {
    if (const int sig = pending.exchange(0))
      on_signal(sig);
  }
}
