// Which file an open file is, on POSIX systems: its device and inode.
#include <sys/stat.h>

#include "common/files/file_id.h"

FileId file_id_of(std::FILE* file) {
  struct stat st;
  FileId id;
  if (file != nullptr && fstat(fileno(file), &st) == 0) {
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.known = true;
  }
  return id;
}
