// Which file an open file is.
#ifndef COBWEAVE_FILE_ID_H_
#define COBWEAVE_FILE_ID_H_

#include <cstdint>
#include <cstdio>
#include <string>

// The link file's identity, worked out once from the file the run holds
// open, so that whatever asks later whether the page is that very file
// (`cobweave x.html x`) asks about the file read, not about whatever its
// name leads to by then.  The device (volume) and the number of the file
// on it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool known = false;  // false for no file, or one the system cannot tell

  // True when this is known to be the file `other_index` on `other_volume`.
  bool same_as(std::uint64_t other_volume, std::uint64_t other_index) const {
    return known && volume == other_volume && index == other_index;
  }
  bool same_as(const FileId& other) const {
    return other.known && same_as(other.volume, other.index);
  }
};

// The identity of the open file `file`; not known where the system cannot
// tell it.  In file_id_posix.cc and file_id_win.cc.
FileId file_id_of(std::FILE* file);

// The identity of the file that the name `name` leads to now.  Windows
// only, where a mapped link file cannot be replaced and the page's name is
// asked whether it leads to the link file (file_id_win.cc).
FileId file_id_of_name(const std::string& name);

#endif  // COBWEAVE_FILE_ID_H_
