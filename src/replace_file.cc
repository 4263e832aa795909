#include "replace_file.h"

#include <utility>

#include "signals.h"

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open(const std::string& target) {
  discard();
  if (make_temp(target))
    return true;
  discard();
  return false;
}

bool ReplacementFile::commit() {
  if (!close_file(std::exchange(fd_, -1)) || !move_into_place()) {
    discard();
    return false;
  }
  // The temporary name is gone with the move.
  keep_file_on_signal(temp_path_.c_str());
  temp_path_.clear();
  return true;
}

void ReplacementFile::discard() {
  if (fd_ >= 0)
    close_file(std::exchange(fd_, -1));
  if (!temp_path_.empty()) {
    // Removed before it is forgotten, so that no signal in between can
    // leave it.
    remove_file(temp_path_);
    keep_file_on_signal(temp_path_.c_str());
    temp_path_.clear();
  }
}
