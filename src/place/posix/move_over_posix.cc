// Moving a page under its name on POSIX systems.
#include "place/posix/move_over_posix.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

#include "place/posix/temp_files_posix.h"

// Where the system can swap two names at once, the page takes the old
// file's name and the old file, now under the temporary name, is removed.
// A rename over an existing file makes ext4 start writing the new page to
// the disk there and then, inside the run, which on a page of a hundred
// megabytes takes longer than the rest of the writing.  Swapped, the page
// is written back in the system's own time, as any new file is.
bool move_over(int folder, const std::string& from, const std::string& to) {
  const std::string name = name_in_folder(from);
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(folder, name.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) {
    remove_temp_file(folder, from);
    return true;
  }
  // No file to swap with, or a file system that cannot swap.
#endif
  return renameat(folder, name.c_str(), folder, to.c_str()) == 0;
}

bool move_new(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  const std::string name = name_in_folder(from);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(from_folder, name.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
    // A file system that cannot tell; the name was free a moment ago.
#endif
  return renameat(from_folder, name.c_str(), to_folder, to.c_str()) == 0;
}
