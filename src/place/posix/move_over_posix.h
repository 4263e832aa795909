// The fast way of putting a page in place on POSIX systems: the finished
// temporary file moved under the page's name.
#ifndef COBWEAVE_MOVE_OVER_POSIX_H_
#define COBWEAVE_MOVE_OVER_POSIX_H_

#include <string>

// Moves the finished temporary file `from` in the open folder `folder` over
// the file `to` there.  The outcome is that of rename(), and the name never
// goes missing.
bool move_over(int folder, const std::string& from, const std::string& to);

// Moves the finished temporary file `from` in the open folder `from_folder`
// to the name `to` in `to_folder`, where no file stands.  False, with errno
// EEXIST, where one has come since.
bool move_new(int from_folder, const std::string& from, int to_folder, const std::string& to);

#endif  // COBWEAVE_MOVE_OVER_POSIX_H_
