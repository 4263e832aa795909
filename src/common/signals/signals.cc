// The state that the signal handlers act on, the same on every platform.
#include "common/signals/signals.h"

#include <atomic>

#include "common/signals/signal_state.h"

namespace {

// The most files a run names for removal at once: the page's new version,
// the lock file where the file system offers no lock, and beside them
// either that lock file while it is made under a name of its own or the
// old bytes of a page rewritten in place, until they are the only whole
// copy.
constexpr int kMostFilesNamedAtOnce = 3;

// The files to remove, as pointers that a handler can read at any moment,
// each with the folder it stands in.  A slot is taken by setting its path
// to `kTaken` first, so that a handler never sees a path with the folder of
// the one before.
struct WatchedFile {
  std::atomic<const char*> path{nullptr};
  std::atomic<int> folder{-1};
};
WatchedFile watched_files[kMostFilesNamedAtOnce];
const char kTaken[] = "";

// The mapped input, and its message, which are set before `input_ready` and
// read by a handler only while it is.
std::string input_message;
std::atomic<bool> input_ready{false};
const char* volatile input_begin = nullptr;
const char* volatile input_end = nullptr;

}  // namespace

bool remove_file_on_signal(const char* path, int folder) {
  install_signal_handlers();
  for (WatchedFile& file : watched_files) {
    const char* empty = nullptr;
    if (file.path.compare_exchange_strong(empty, kTaken)) {
      file.folder = folder;
      file.path = path;
      return true;
    }
  }
  return false;
}

void keep_file_on_signal(const char* path) {
  for (WatchedFile& file : watched_files) {
    const char* expected = path;
    file.path.compare_exchange_strong(expected, nullptr);
  }
}

void report_input_fault_on_signal(const char* begin, const char* end, const std::string& message) {
  install_signal_handlers();
  input_ready = false;
  input_message = message;
  input_begin = begin;
  input_end = end;
  input_ready = true;
  watch_input_faults();
}

void forget_input_fault() { input_ready = false; }

void remove_watched_files() {
  for (WatchedFile& file : watched_files) {
    const char* path = file.path.load();
    if (path != nullptr && path != kTaken)
      remove_file_in_handler(path, file.folder.load());
  }
}

bool in_mapped_input(const void* at) {
  const char* p = static_cast<const char*>(at);
  return input_ready.load() && p >= input_begin && p < input_end;
}

const std::string& input_fault_message() { return input_message; }
