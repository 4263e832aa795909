// The unit tests' helpers on the program's link list and the bytes it is
// read from (list_util.cc), which the tests of the built program do not
// link.
#ifndef COBWEAVE_TESTS_LIST_UTIL_H_
#define COBWEAVE_TESTS_LIST_UTIL_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/entries/link_nodes.h"
#include "common/entries/text_bytes.h"
#include "common/signals/signal_state.h"
#include "read/link_file/link_file_bytes.h"
#include "support/test_util.h"

// The length of a field's text without its line feed: the bytes before the
// first NUL, CR or LF.
inline std::size_t field_size(const char* field) { return std::strcspn(field, kLineFeedBytes); }

// True when a field's text ends in a line feed.
inline bool field_has_line_feed(const char* field) { return field[field_size(field)] != '\0'; }

// A field's text, its line feed included when it has one.
inline std::string field_string(const char* field) {
  return std::string(field, field_size(field)) + (field_has_line_feed(field) ? "\n" : "");
}

// True when `bytes` are the file's own mapped pages rather than a copy: the
// pages whose read faults the program watches for.
inline bool is_mapped(const LinkFileBytes& bytes) {
  return bytes.size() > 0 && in_mapped_input(bytes.data());
}

// Adds an entry after the last one, its fields copied into the list's
// storage.  Throws std::bad_alloc when memory runs out.
void append_link(std::string_view title, std::string_view url, std::string_view description);

// Reads the link file at `path` into the list as the program does, mapped
// where the system lets it, and drops what is said on standard error.
void read_link_file_quietly(const std::string& path);

// How many of the list's nodes hold their entry as three lines of the file.
std::size_t nodes_in_file();

// Empties the list and appends copies of `entries`.
void fill_list(const std::vector<ModelEntry>& entries);

// A buffer size small and odd, so that the ends of the buffer fall all over
// the lines of even a short page.
inline constexpr std::size_t kOddBuffer = 29;

// Writes the page for `list` into a file through the file sink, gathered in
// a buffer of `buffer_size` bytes, and returns what the file holds.
std::string page_through_file(const LinkList& list, std::size_t buffer_size = kOddBuffer);

#endif  // COBWEAVE_TESTS_LIST_UTIL_H_
