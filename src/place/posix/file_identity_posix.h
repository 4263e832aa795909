// What a file is besides its contents, on POSIX systems: owner, group,
// mode and extended attributes, given from an old page to its new file.
#ifndef COBWEAVE_FILE_IDENTITY_POSIX_H_
#define COBWEAVE_FILE_IDENTITY_POSIX_H_

#include <sys/stat.h>

// Gives the new file `to` what the old file `from` (status `old`) is besides
// its contents: owner and group, extended attributes, then the mode, set-ID
// bits included, which a change of owner would clear.  False when any of it
// cannot be given.
bool give_old_identity(int from, int to, const struct stat& old);

// Writing a file clears its set-ID bits where the writer may not set them
// itself; its owner may, and puts back those of `old` on `fd`.
void keep_set_id_bits(int fd, const struct stat& old);

#endif  // COBWEAVE_FILE_IDENTITY_POSIX_H_
