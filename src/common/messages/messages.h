// Messages on standard error.  Standard error is a text stream with DOS line
// ends: every line feed in a message reaches it as CR LF, on every platform.
// Every text the program prints is spelled in messages.cc, once, so that the
// units say which message they give and never how it reads.  Names in
// messages are passed as messages show them (name_in_messages()).
#ifndef COBWEAVE_MESSAGES_H_
#define COBWEAVE_MESSAGES_H_

#include <string>
#include <string_view>

#include "common/system/compiler.h"

// Appends `text` to `out` with every line feed turned into CR LF.
void append_crlf(std::string& out, std::string_view text);

// Writes a message to standard error at once, with line feeds as CR LF.
// `format` and what follows it are as printf takes them.
void report(const char* format, ...) COBWEAVE_PRINTF_FORMAT(1, 2);

// Writes a message as report() does and ends the process with status 1.
[[noreturn]] void fail(const char* format, ...) COBWEAVE_PRINTF_FORMAT(1, 2);

// --- the messages of a run, in the order a run gives them ---
// Each gives its one message; the names say which, messages.cc how it reads.

// The welcome line, the e-mail line, the home-page line and an empty one
// that begin every run, a usage error's included.
void report_banner();

// The usage error and the four lines of help on how to call the program
// that follow it.
void report_usage_error();

void report_input_missing(const std::string& name);
void report_reading(const std::string& name);
void report_read_in();
void report_sorting();
void report_generating(const std::string& page);

// Given once, where another program has the turn at `page` when the run
// comes to put its own page in place.
void report_waiting_for_page(const std::string& page);

void report_done();

// The read error for the link file `name`, in its CR LF form.
// Ready to be written as it stands, by a signal handler among others.
// Throws std::bad_alloc.
std::string input_read_error(const std::string& name);

// Ends the run because the link file `name` cannot be read.
// Writes input_read_error(name) and ends the process with status 1.
[[noreturn]] void fail_input_unreadable(const std::string& name);

// Ends the run because the page cannot be made; status 1.
[[noreturn]] void fail_making_output();

// Ends the run because the page cannot be written in full; status 1.
[[noreturn]] void fail_writing_output();

// Tells the user where the old contents of a page that could not be put back
// are kept.
// `page` is the page's name and `kept` the file that holds them, both as
// messages show them.
void report_old_contents_kept(const std::string& page, const std::string& kept);

// Tells the user that the temporary file `path` could not be removed.
void report_temp_file_left(const std::string& path);

// Ends the process with status 1 after memory ran out.
// Neither formats nor allocates, as there may be no memory left for either.
[[noreturn]] void fail_out_of_memory();

#endif  // COBWEAVE_MESSAGES_H_
