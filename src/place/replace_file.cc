#include "place/replace_file.h"

#include <utility>

#include "common/file_names/file_names.h"
#include "common/signals/signals.h"
#include "common/streams/write_all.h"

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::open(const std::string& target, const FileId& source) {
  discard();
  shown_name_ = name_in_messages(target);
  source_ = source;
  if (open_target(target))
    return true;
  discard();
  return false;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  return write_all(fd_, data, size);
}

void ReplacementFile::stop_removing_on_signal(std::string& path) {
  if (!path.empty()) {
    keep_file_on_signal(path.c_str());
    path.clear();
  }
}

// The turn is waited for with signals free, as at any other time; they are
// held only while the page goes into its place, which never waits for
// another run.  A run that finds another one's file under the name then
// gives up the hold and waits for its turn at that file.
bool ReplacementFile::commit() {
  for (int round = 0; round < kPlacingRoundsUntilWriteError; ++round) {
    if (!wait_for_turn())
      break;
    SignalsHeld held;
    if (fd_ >= 0) {
      give_back_room();
      if (!close_file(std::exchange(fd_, -1)))
        break;
    }
    turn_lost_ = false;
    if (move_into_place()) {
      stop_removing_on_signal(temp_path_);  // moved into place, or removed after the copy
      close_platform_files();
      return true;
    }
    if (!turn_lost_)
      break;
  }
  discard();
  return false;
}

void ReplacementFile::discard() {
  SignalsHeld held;
  created_ = false;
  if (fd_ >= 0)
    close_file(std::exchange(fd_, -1));
  if (!temp_path_.empty()) {
    remove_file(temp_path_);
    stop_removing_on_signal(temp_path_);
  }
  close_platform_files();
}
