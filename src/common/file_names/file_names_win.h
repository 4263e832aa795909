// Names in the form the Windows file calls take them.  The program carries
// a name as WTF-8 (see file_names.h); these turn it into UTF-16 for the
// wide ("W") calls, which take every name Windows has, however long.
#ifndef COBWEAVE_FILE_NAMES_WIN_H_
#define COBWEAVE_FILE_NAMES_WIN_H_

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-16 name that `name` holds.  A string that is not WTF-8, which no
// name the program makes is, is read in the ANSI code page, as the narrow
// calls would read it.  Throws std::bad_alloc.
std::wstring wide_name(std::string_view name);

// `name` in WTF-8.  Throws std::bad_alloc.
std::string carried_name(std::wstring_view name);

// The name to hand the wide calls for `name`: its UTF-16 form as given,
// or, where its full path is too long for the plain form (MAX_PATH less
// the 12 characters that a folder's name must leave for the names in it),
// that full path in the `\\?\` form, which lifts the limit.  Since that
// form is taken as it stands, the full path is made first as the plain
// form would be read: relative to the current folder, with '/' turned into
// '\', and "." and ".." resolved.  Throws std::bad_alloc.
std::wstring system_path(const std::string& name);

// As system_path(), but a name whose full path is short goes as that full
// path too, for the calls that take no relative name (ReplaceFileW under
// wine fails on one).  Throws std::bad_alloc.
std::wstring full_system_path(const std::string& name);

// Removes the file `name`; false when it cannot.  Never throws: the signal
// handlers call it, which on Windows run on a thread of their own (an
// interrupt) or where the mapped link file is read (a fault in reading it),
// never inside the heap, so that it may allocate.
bool remove_named_file(const char* name) noexcept;

#endif  // COBWEAVE_FILE_NAMES_WIN_H_
