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

// Ends the process after memory ran out.
[[noreturn]] void fail_out_of_memory();

#endif  // COBWEAVE_MESSAGES_H_
