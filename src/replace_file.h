// Writing a file so that its old contents stay whole until the new ones are.
#ifndef COBWEAVE_REPLACE_FILE_H_
#define COBWEAVE_REPLACE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
// by an exclusive advisory lock where the system offers one, while each
// puts its page in place, so that the page always ends as one run's whole
// page and keeps what it is, and no run fails for another.
class ReplacementFile {
 public:
  ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // as discard(), unless committed

  // Opens `target` for the new version.
  // False when it may not be written: its folder is missing or closed to
  // us, it is a folder, a file that may not be written or a loop of links,
  // its name is too long, or nowhere is there room for the new version.
  // Nothing is left changed then.
  bool open(const std::string& target);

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

  // Puts the new version in place.
  // False on any failure, in which case the target holds its old contents
  // and no temporary file is left.
  bool commit();

  // Gives up the new version; the target stays as it was.
  void discard();

 private:
  // What each platform does its own way (replace_file_posix.cc,
  // replace_file_win.cc).
  bool open_target(const std::string& target);
  bool wait_for_turn();    // until no other run is putting a page in the target
  // Puts the finished temporary file in the target's place.
  // The way (moved over the name, or written into the old file itself) is
  // chosen here, on every platform, from what the name leads to once the
  // page is whole.
  bool move_into_place();
  void give_back_room();   // what reserve() set aside past the end, if anything
  void let_go();           // closes what the platform holds of the page
  static bool close_file(int fd);
  void remove_file(const std::string& path);  // the temporary file

  void forget(std::string& path);  // a file no signal is to remove any more

  std::string final_path_;  // the file that is replaced, as found by name
  std::string temp_path_;   // the new version until it is in place; "" if written straight
  int fd_ = -1;             // where write() goes
  // There was no file: open() made one to learn that it may, and removed
  // it again at once, so that no empty page stands under the name while
  // the new one is written.
  bool created_ = false;
  // What the platform's half alone holds and reads; each half defines it.
  struct PageHold;
  struct PageHoldDeleter {
    void operator()(PageHold* hold) const;
  };
  std::unique_ptr<PageHold, PageHoldDeleter> hold_;
};

#endif  // COBWEAVE_REPLACE_FILE_H_
