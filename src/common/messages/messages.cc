/*
 * Formats each message, turns its line feeds into CR LF and hands the text to deliver_message() in
 * one call. report() and fail() share vreport() for this, and the named functions supply the
 * wording. The input read error and the out-of-memory message bypass the formatting and go to
 * deliver_message() directly.
 */
#include "common/messages/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/signals/signals.h"

// The text must come with bare line feeds, as a CR already before one is kept and a second added.
// What follows the last line feed is appended as it is, so "a\nb" gives "a\r\nb".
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
  if (n < 0)
    return;
  std::string text;
  // `n` leaves out the terminating null, so 511 characters still fit and 512 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    append_crlf(text, std::string_view(small, static_cast<std::size_t>(n)));
  } else {
    std::string wide(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(wide.data(), wide.size(), format, args);
    // Drops the null that vsnprintf needed room for, or it would be delivered as part of the
    // message.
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
  // Runs exit handlers and static destructors but unwinds no stack, so the callers' local objects
  // are not destroyed.
  std::exit(1);
}

void report_banner() {
  // The welcome line, then the maker's contact block, as two writes.
  report("Welcome to Cobweave v1.0 - sorted web pages from link lists.\n");
  report("cobweave@example.org\nhttps://cobweave.example.org/\n\n");
}

void report_usage_error() {
  report(
      "Wrong number of command line arguments.\n"
      "Must be in the form: cobweave input output.\n"
      "Example: cobweave list.txt sorted\n"
      "The output file argument should contain no extension. I'll add the .html .\n"
      "Refer to the readme.txt file for info on how the input file should be formatted.\n");
}

void report_input_missing(const std::string& name) {
  report("Cannot find input file %s.\n", name.c_str());
}

void report_reading(const std::string& name) { report("Reading in %s.\n", name.c_str()); }

void report_read_in() { report("Read in file.\n"); }

void report_sorting() { report("Sorting links.\n"); }

void report_generating(const std::string& page) { report("Generating %s .\n", page.c_str()); }

void report_waiting_for_page(const std::string& page) {
  report("Waiting for another program to finish with %s.\n", page.c_str());
}

void report_done() { report("Done.\n"); }

std::string input_read_error(const std::string& name) {
  std::string message;
  // The name is joined on rather than formatted, so its length needs no buffer and a '%' in it is
  // plain text.
  append_crlf(message, "Cannot read input file " + name + ".\n");
  return message;
}

void fail_input_unreadable(const std::string& name) {
  const std::string message = input_read_error(name);
  deliver_message(message.data(), message.size());
  std::exit(1);
}

void fail_making_output() { fail("Error making output"); }

void fail_writing_output() { fail("Error writing output"); }

void report_old_contents_kept(const std::string& page, const std::string& kept) {
  report("The old contents of %s are kept in %s.\n", page.c_str(), kept.c_str());
}

void report_temp_file_left(const std::string& path) {
  report("Could not remove the temporary file %s.\n", path.c_str());
}

void fail_out_of_memory() {
  static const char kMessage[] = "Ran out of memory.";
  // The size less one leaves out the terminating null. The text holds no line feed, so it can skip
  // append_crlf(), which would allocate.
  deliver_message(kMessage, sizeof kMessage - 1);
  std::exit(1);
}
