// File names: how they reach the program, how it opens the link file by one,
// and how messages show them.
//
// A name travels through the program in a std::string holding it in the form
// that the platform's file calls get it back from without loss.  On POSIX
// systems that is the bytes as given.  On Windows, whose names are UTF-16,
// it is the UTF-16 name in WTF-8 (UTF-8 that spells an unpaired surrogate
// too, as some names hold one), which keeps every name whole whatever the
// ANSI code page can spell, and in which '\', '/' and ':' are single bytes
// that no other character contains, so that the folder of a name and the
// names made beside it are found and built by bytes as anywhere else.  The
// Windows halves turn a name back into UTF-16 for each call that takes one
// (file_names_win.h).
#ifndef COBWEAVE_FILE_NAMES_H_
#define COBWEAVE_FILE_NAMES_H_

#include <cstdio>
#include <string>
#include <vector>

// The words of the command line, the program's own name first.  On Windows
// they are taken from the command line in UTF-16, split as the start-up code
// splits it for `argv` (blanks and tabs between words, double quotes around
// blanks, a backslash before a quote) and with no wildcard expansion;
// `argc` and `argv`, the ANSI code page's spelling of the same words, are
// not used there.  Throws std::bad_alloc, as do the two below.
std::vector<std::string> command_line_words(int argc, char** argv);

// `name` as messages show it.  On Windows that is its spelling in the ANSI
// code page, with its default character (`?` in most) for each
// character it cannot spell, the bytes a program that took its arguments in
// that code page shows for every name the code page can spell; but where
// standard error is a console, which messages reach in UTF-16, it is the
// name as carried (console_win.h).  Elsewhere the bytes as given.
std::string name_in_messages(const std::string& name);

// Whether `c` ends the folder part of a name: '/' everywhere, and on
// Windows also '\' and the ':' after a drive letter.
bool ends_folder(char c);

// The folder part of `path`, with its trailing separator ("" for none).
inline std::string folder_of(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && !ends_folder(path[i - 1]))
    --i;
  return path.substr(0, i);
}

// Opens the file `name` for reading in binary mode, as std::fopen does;
// null when it cannot be opened.
std::FILE* open_for_reading(const std::string& name);

#endif  // COBWEAVE_FILE_NAMES_H_
