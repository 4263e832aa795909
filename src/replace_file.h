// Writing a file so that its old contents stay whole until the new ones are.
#ifndef COBWEAVE_REPLACE_FILE_H_
#define COBWEAVE_REPLACE_FILE_H_

#include <cstddef>
#include <string>

// ReplacementFile writes a new version of a file into a temporary file beside
// it and moves that over the file's name only once everything is written and
// closed.  A failed or interrupted run thus leaves the old file, which may be
// the very link file being read, exactly as it was, and no half-written page.
// To the user it looks like a plain overwrite: a new file gets the usual
// permissions, an existing one keeps its own, and a name that is a symbolic
// link replaces the file the link points to.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the temporary file unless committed

  // Makes the temporary file for `target`.  False when the target cannot be
  // written at all: its folder is missing or closed to us, it is a folder,
  // or it may not be written.
  bool open(const std::string& target);

  // Appends bytes.  False on a write error.
  bool write(const char* data, std::size_t size);

  // Closes the temporary file and moves it over the target.  False on any
  // failure, in which case the temporary file is gone and the target
  // untouched.
  bool commit();

  // Removes the temporary file; the target stays as it was.
  void discard();

 private:
  // What each platform does its own way (replace_file_posix.cc,
  // replace_file_win.cc).
  bool make_temp(const std::string& target);  // sets final_path_, temp_path_, fd_
  bool move_into_place();                      // temp_path_ over final_path_
  static bool close_file(int fd);
  static void remove_file(const std::string& path);

  std::string final_path_;  // the file that is replaced
  std::string temp_path_;   // the new version until it is moved into place
  int fd_ = -1;
};

#endif  // COBWEAVE_REPLACE_FILE_H_
