// The signal handlers on Windows, where the C runtime knows only a few
// signals, runs the handler of an interrupt on a thread of its own, and has
// no mask: a signal that comes while signals are held is noted and acted on
// when they are let go.
#include "signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "file_names_win.h"

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGBREAK};

constexpr int kMaxFiles = 4;
std::atomic<const char*> watched_files[kMaxFiles];

bool installed = false;
std::atomic<int> held{0};
std::atomic<int> pending{0};

std::string input_fault_message;
std::atomic<bool> input_fault_ready{false};
const char* volatile input_begin = nullptr;
const char* volatile input_end = nullptr;

void remove_watched_files() {
  for (std::atomic<const char*>& file : watched_files)
    if (const char* path = file.load())
      remove_named_file(path);
}

extern "C" void on_signal(int sig) {
  if (held.load() > 0) {
    pending = sig;
    std::signal(sig, on_signal);  // the runtime has put back the default
    return;
  }
  remove_watched_files();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A fault in reading the mapped input: an in-page error, or an access
// violation, both inside the view, which is only ever read.
LONG CALLBACK on_input_fault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if (!input_fault_ready.load() || record->NumberParameters < 2 ||
      (code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION))
    return EXCEPTION_CONTINUE_SEARCH;
  const char* at = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (at < input_begin || at >= input_end)
    return EXCEPTION_CONTINUE_SEARCH;
  remove_watched_files();
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), input_fault_message.data(),
            static_cast<DWORD>(input_fault_message.size()), &written, nullptr);
  _exit(1);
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

void report_input_fault_on_signal(const char* begin, const char* end,
                                  const std::string& message) {
  install();
  input_fault_ready = false;
  input_fault_message = message;
  input_begin = begin;
  input_end = end;
  input_fault_ready = true;
  static PVOID handler = AddVectoredExceptionHandler(1, on_input_fault);
  (void)handler;
}

void forget_input_fault() { input_fault_ready = false; }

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
