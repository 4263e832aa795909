// The signal handlers on Windows, where the C runtime knows only a few
// signals, runs the handler of an interrupt on a thread of its own, and has
// no mask: a signal that comes while signals are held is noted and acted on
// when they are let go.
#include "common/signals/signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string_view>

#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "common/file_names/console_win.h"
#include "common/file_names/file_names_win.h"
#include "common/signals/signal_state.h"

namespace {

// Writes `text` to standard error as it stands, or to the console that
// standard error is as UTF-16.  What cannot be written is dropped.
void write_standard_error(std::string_view text) {
  HANDLE error = standard_error_handle();
  if (standard_error_is_console()) {
    write_console(error, text);
    return;
  }
  DWORD written;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGBREAK};

bool installed = false;
std::atomic<int> held{0};
std::atomic<int> pending{0};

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
  if (record->NumberParameters < 2 ||
      (code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
      !in_mapped_input(reinterpret_cast<const void*>(record->ExceptionInformation[1])))
    return EXCEPTION_CONTINUE_SEARCH;
  remove_watched_files();
  write_standard_error(input_fault_message());
  _exit(1);
}

}  // namespace

void install_signal_handlers() {
  if (installed)
    return;
  installed = true;
  for (int sig : kEndingSignals) {
    if (std::signal(sig, on_signal) == SIG_IGN)
      std::signal(sig, SIG_IGN);
  }
}

void remove_file_in_handler(const char* path, int) { remove_named_file(path); }

void watch_input_faults() {
  static PVOID handler = AddVectoredExceptionHandler(1, on_input_fault);
  (void)handler;
}

void deliver_message(const char* data, std::size_t size) {
  install_signal_handlers();
  if (standard_error_is_console()) {
    write_console(standard_error_handle(), std::string_view(data, size));
    return;
  }
  std::fwrite(data, 1, size, stderr);
  std::fflush(stderr);
}

SignalsHeld::SignalsHeld() {
  install_signal_handlers();
  ++held;
}

SignalsHeld::~SignalsHeld() {
  if (--held == 0) {
    if (const int sig = pending.exchange(0))
      on_signal(sig);
  }
}
