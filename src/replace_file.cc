#include "replace_file.h"

#include <utility>

#include "signals.h"
#include "write_all.h"

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open(const std::string& target) {
  discard();
  if (open_target(target))
    return true;
  discard();
  return false;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  return write_all(fd_, data, size);
}

void ReplacementFile::forget(std::string& path) {
  if (!path.empty()) {
    keep_file_on_signal(path.c_str());
    path.clear();
  }
}

bool ReplacementFile::commit() {
  // Signals end a run that waits for another one as at any other time.
  if (!wait_for_turn()) {
    discard();
    return false;
  }
  // A signal now would find the page part way into its place, and the
  // files it removes no longer the ones it should.
  SignalsHeld held;
  give_back_room();
  if (!close_file(std::exchange(fd_, -1)) || !move_into_place()) {
    discard();
    return false;
  }
  forget(temp_path_);  // moved into place, or removed after the copy
  let_go();
  return true;
}

void ReplacementFile::discard() {
  SignalsHeld held;
  created_ = false;
  if (fd_ >= 0)
    close_file(std::exchange(fd_, -1));
  if (!temp_path_.empty()) {
    remove_file(temp_path_);
    forget(temp_path_);
  }
  let_go();
}
