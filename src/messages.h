// Messages on standard error.  Standard error is a text stream with DOS line
// ends: every line feed in a message reaches it as CR LF, on every platform.
#ifndef COBWEAVE_MESSAGES_H_
#define COBWEAVE_MESSAGES_H_

#include <string>
#include <string_view>

#include "compiler.h"

// Appends `text` to `out` with every line feed turned into CR LF.
void append_crlf(std::string& out, std::string_view text);

// Writes a message to standard error at once, formatted as printf does, with
// line feeds written as CR LF.
void report(const char* format, ...) COBWEAVE_PRINTF_FORMAT(1, 2);

// Writes the message and ends the process with status 1.
[[noreturn]] void fail(const char* format, ...) COBWEAVE_PRINTF_FORMAT(1, 2);

// Tells the user that the old contents of `page`, which could not be put
// back, are in the file `kept`.  Both names as messages show them.
void report_old_contents_kept(const std::string& page, const std::string& kept);

// Tells the user that the temporary file `path` could not be removed.
void report_temp_file_left(const std::string& path);

// Ends the process after memory ran out.
[[noreturn]] void fail_out_of_memory();

#endif  // COBWEAVE_MESSAGES_H_
