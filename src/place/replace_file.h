// Writing a file so that its old contents stay whole until the new ones are.
#ifndef COBWEAVE_REPLACE_FILE_H_
#define COBWEAVE_REPLACE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/files/file_id.h"

// ReplacementFile writes a new version of a file as an atomic replacement,
// so that a failed or interrupted run leaves the old one, which may be the
// very link file being read, exactly as it was, and no half-written page.
// To the user it looks like a plain overwrite of the name: whether the page
// may be written, and which file it lands in, is what an open of the name
// for writing decides, and the file keeps everything but its contents.
//
// The new version is written in full to a temporary file, beside the old
// one where its folder lets us, and then takes the old one's place.  Most
// often that is a rename over the old name (write, then rename), once the
// new file has been given the old one's owner, group, extended attributes
// (an access control list among them) and mode.  Where a move would change
// what the file is (it has other links, its owner, group or attributes
// cannot be carried over, or the move is refused), the new contents are
// written into the old file itself, with its old contents kept in a second
// temporary file (a backup copy) until the new ones are whole, and put back
// if writing fails.  Which of the two it is, is chosen at commit() on every
// platform.  A name that is not a regular file (a FIFO, a device) is
// written straight to.
//
// Several runs may write one page at once.  They take turns at its file,
// by an exclusive advisory lock, or a lock file beside it where the system
// offers no lock, while each puts its page in place, so that the page
// always ends as one run's whole page and keeps what it is, and no run
// fails for another.  A run that finds the turn taken says so once and
// waits; signals end it meanwhile as at any other time.  A run that cannot
// have its turn writes nothing.
//
// Nothing is flushed to the disk for an ordinary page, which its link file
// can make again.  Where the bytes replaced exist nowhere else, they are:
// the page that replaces its own link file is on the disk before it takes
// the link file's place, and its name after; a page written into the old
// file has its old bytes on the disk before the first one is written over,
// and itself before they go.
class ReplacementFile {
 public:
  ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // as discard(), unless committed

  // Opens `target` for the new version, made from the open file `source`
  // (none known for none that may be the target).
  // False when it may not be written: its folder is missing or closed to
  // us, it is a folder, a file that may not be written or a loop of links,
  // its name is too long, or nowhere is there room for the new version.
  // Nothing is left changed then.
  bool open(const std::string& target, const FileId& source = {});

  // Preallocates room for a new version of at most `size` bytes.
  // Done where the system can, so that it need not find room piece by piece
  // as the bytes come; what is not used is given back when the version is
  // put in place.  Where it can, the system also takes back the memory that
  // caches the old version, for the new one.  Only a hint: nothing fails
  // for it, the old version's bytes stay as they are, and a version may
  // outgrow it.
  void reserve(std::uint64_t size);

  // Appends the `size` bytes at `data` to the new version.
  // False on a write error.
  bool write(const char* data, std::size_t size);

  // Puts the new version in place, once it is this run's turn at the target.
  // False on any failure, in which case the target holds its old contents
  // and no temporary file is left.
  bool commit();

  // Gives up the new version; the target stays as it was.
  void discard();

 private:
  // What each platform does its own way (replace_file_posix.cc,
  // replace_file_win.cc).
  bool open_target(const std::string& target);
  // Waits until no other run is putting a page in the target and the name
  // leads to the file this run holds.  False where it can no longer wait.
  bool wait_for_turn();
  // Puts the finished temporary file in the target's place.
  // The way (moved over the name, or written into the old file itself) is
  // chosen here, on every platform, from what the name leads to once the
  // page is whole.  Where another run put a file under the name first, it
  // sets `turn_lost_` and changes nothing, for commit() to wait again.
  bool move_into_place();
  void give_back_room();        // what reserve() set aside past the end, if anything
  void close_platform_files();  // what the platform holds of the page, its turn included
  static bool close_file(int fd);
  void remove_file(const std::string& path);  // the temporary file

  // No signal is to remove the file at `path` any more; `path` becomes "".
  void stop_removing_on_signal(std::string& path);

  // The bounds of the turn, past which a run gives up, writes nothing and
  // ends with a write error: the times it waits for its turn again because
  // another run's file came under the name just before its own, and the
  // rounds of looking for the file the name leads to while other runs keep
  // moving new ones there.
  static constexpr int kPlacingRoundsUntilWriteError = 10;
  static constexpr int kTurnRoundsUntilWriteError = 100;

  std::string final_path_;  // the file that is replaced, as found by name
  std::string shown_name_;  // the target as messages show it
  FileId source_;           // the file the new version is made from, if known
  bool turn_lost_ = false;  // another run's file came under the name first
  std::string temp_path_;   // the new version until it is in place; "" if written straight
  int fd_ = -1;             // where write() goes
  // There was no file: open() made one to learn that it may, and removed
  // it again at once, so that no empty page stands under the name while
  // the new one is written.
  bool created_ = false;
  // What the platform's half alone holds and reads; each half defines it.
  struct PlatformFiles;
  struct PlatformFilesDeleter {
    void operator()(PlatformFiles* files) const;
  };
  std::unique_ptr<PlatformFiles, PlatformFilesDeleter> platform_;
};

#endif  // COBWEAVE_REPLACE_FILE_H_
