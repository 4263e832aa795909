#include "replace_file.h"

#include <utility>

#include "signals.h"

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open(const std::string& target) {
  discard();
  if (open_target(target))
    return true;
  discard();
  return false;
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
  if (reserved_)
    give_back_room();
  if (!close_file(std::exchange(fd_, -1)) || !move_into_place()) {
    discard();
    return false;
  }
  if (target_fd_ >= 0)
    close_file(std::exchange(target_fd_, -1));
  forget(temp_path_);  // moved into place, or removed after the copy
  close_folders();
  return true;
}

void ReplacementFile::close_folders() {
  if (temp_folder_fd_ >= 0 && temp_folder_fd_ != folder_fd_)
    close_file(temp_folder_fd_);
  if (folder_fd_ >= 0)
    close_file(folder_fd_);
  temp_folder_fd_ = folder_fd_ = -1;
}

void ReplacementFile::discard() {
  SignalsHeld held;
  created_ = in_place_ = reserved_ = false;
  if (fd_ >= 0)
    close_file(std::exchange(fd_, -1));
  if (target_fd_ >= 0)
    close_file(std::exchange(target_fd_, -1));
  if (!temp_path_.empty()) {
    remove_file(temp_path_);
    forget(temp_path_);
  }
  close_folders();
}
