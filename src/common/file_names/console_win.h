// Messages on a Windows console.
//
// A console shows text in its own code page (the OEM one, or what `chcp`
// chose), not in the ANSI code page that the bytes of a message to a file
// or a pipe are in, so bytes written to it show names wrongly.  When
// standard error is a console, messages go to it in UTF-16 through
// WriteConsoleW instead, with names in the form the program carries them
// (see file_names.h), so that every name shows as it was typed, whether or
// not the ANSI code page can spell it.
#ifndef COBWEAVE_CONSOLE_WIN_H_
#define COBWEAVE_CONSOLE_WIN_H_

#include <windows.h>

#include <cstddef>
#include <string_view>

// The handle that standard error (the run-time library's stderr) writes to.
HANDLE standard_error_handle() noexcept;

// True when standard error is a console: when GetConsoleMode succeeds on
// its handle.
bool standard_error_is_console() noexcept;

// Turns WTF-8 `text`, from `at` on, into as many whole UTF-16 characters as
// fit into `room` units at `out` (a pair of surrogates is never split) and
// moves `at` past what it turned; returns the units written.  A byte that is
// not WTF-8 is read as the ANSI code page's character of that one byte.
// `room` must be at least 2.
std::size_t console_units(std::string_view text, std::size_t& at, wchar_t* out,
                          std::size_t room) noexcept;

// Writes WTF-8 `text` to `console` as UTF-16.  Allocates nothing, so that
// the message that memory ran out gets through too.  False when the console
// did not take it all.
bool write_console(HANDLE console, std::string_view text) noexcept;

#endif  // COBWEAVE_CONSOLE_WIN_H_
