// Names, folders and temporary files of the page on POSIX systems: what the
// ways of putting a page in place share.  Only the replacing units include
// this.
#ifndef COBWEAVE_TEMP_FILES_POSIX_H_
#define COBWEAVE_TEMP_FILES_POSIX_H_

#include <string>

#include <sys/stat.h>

#include "common/file_names/file_names.h"

// The last part of `path`: its name in its folder.
std::string name_in_folder(const std::string& path);

// Follows symbolic links from `path` to the file they end at, which need
// not exist yet.
std::string resolve_links(std::string path);

// True when `a` and `b` are the status of one file.
bool same_file(const struct stat& a, const struct stat& b);

// Opens the folder `folder` ("" for the working folder) to make, move and
// remove files in by name, whatever becomes of its path.  -1 on failure.
int open_folder(const std::string& folder);

// Six characters for a temporary file's name, which differ from call to
// call and from process to process.
std::string random_name_part();

// Makes a temporary file named `path` and six random characters in the open
// folder `folder`, whose path `path` begins with, noted for the signal
// handlers before any signal can come.  `path` is noted as it stands, so it
// must stay unchanged until it is forgotten again.  False, and `path` empty,
// on failure.
bool make_temp_file(int folder, std::string& path, int* fd);

// A temporary file `.cobweave-KIND` (side_names.h) and six random characters beside
// `page`, in its open folder `page_folder`, where that folder lets us, else
// in the folder for temporary files.  `*folder` is then the folder it
// stands in: `page_folder`, or one opened here for the caller to close.
bool make_temp_near(int page_folder, const std::string& page, const char* kind, std::string& path,
                    int* fd, int* folder);

// Removes the temporary file `path` from the open folder `folder`; a file
// that cannot be removed is named to the user rather than left in silence.
void remove_temp_file(int folder, const std::string& path);

// Writes the bytes of the open file `fd`, and its size, to the disk.  False
// when that fails; a file system that cannot flush has nothing to flush.
bool flush_bytes(int fd);

// Writes what the open folder `folder` names to the disk: the files made,
// moved and removed in it.  Where the folder cannot be opened to be
// flushed (one we may write but not read), the whole file system of the
// open file `file_in_it`, which stands in the folder, is flushed instead.
// False as for flush_bytes().
bool flush_folder(int folder, int file_in_it);

#endif  // COBWEAVE_TEMP_FILES_POSIX_H_
