// What ReplacementFile holds on POSIX systems while a page is written.
#ifndef COBWEAVE_REPLACE_FILE_POSIX_H_
#define COBWEAVE_REPLACE_FILE_POSIX_H_

#include <string>

// PageHold is what the POSIX half of ReplacementFile keeps open while the
// page is written, and only it reads.  POSIX lets a file be named by the
// folder it stands in, so the folders are held open and every file made
// there is moved and removed there, wherever the folder goes; and runs
// that write one page take turns by a lock on the page's own file, which
// is held open for it.
struct PageHold {
  int target_fd = -1;       // the file the page lands in, locked while it is put there
  int folder_fd = -1;       // the page's folder
  std::string page_name;    // the page's name in that folder
  int temp_folder_fd = -1;  // the temporary file's folder: folder_fd, or another one
  bool reserved = false;    // room is set aside past what is written
};

#endif  // COBWEAVE_REPLACE_FILE_POSIX_H_
