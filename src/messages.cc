/*
 * Formats printf-style messages, turns their line feeds into CR LF and hands each one to
 * deliver_message() in a single call. report() and fail() both go through vreport(), while
 * fail_out_of_memory() bypasses it.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "signals.h"

void append_crlf(std::string& out, std::string_view text) {
  for (;;) {
    std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.append(text);
      return;
    }
    out.append(text.data(), lf);
    out.append("\r\n", 2);
    text.remove_prefix(lf + 1);
  }
}

namespace {

void vreport(const char* format, std::va_list args) {
  char small[512];
  std::va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets the copy and `args` stays fresh
  // for a second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A formatting error drops the message, yet fail() still exits with status 1.
  if (n < 0)
    return;
  std::string text;
  // `n` leaves out the NUL: 511 characters fit, 512 take the longer way.
  if (static_cast<std::size_t>(n) < sizeof small) {
    append_crlf(text, std::string_view(small, static_cast<std::size_t>(n)));
  } else {
    std::string wide(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(wide.data(), wide.size(), format, args);
    wide.resize(static_cast<std::size_t>(n));
    append_crlf(text, wide);
  }
  deliver_message(text.data(), text.size());
}

}  // namespace

void report(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
}

void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
  std::exit(1);
}

void report_old_contents_kept(const std::string& page, const std::string& kept) {
  report("The old contents of %s are kept in %s.\n", page.c_str(), kept.c_str());
}

void report_temp_file_left(const std::string& path) {
  report("Could not remove the temporary file %s.\n", path.c_str());
}

void fail_out_of_memory() {
  // No formatting and no allocation: there may be no memory left for either.
  static const char kMessage[] = "Ran out of memory.";
  // The NUL is not sent: 18 bytes of 19.
  deliver_message(kMessage, sizeof kMessage - 1);
  std::exit(1);
}
