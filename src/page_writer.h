// The link page: an HTML page with one anchor line per link, in list order.
#ifndef COBWEAVE_PAGE_WRITER_H_
#define COBWEAVE_PAGE_WRITER_H_

#include <string>
#include <string_view>

#include "link_list.h"

// Appends the whole page for `list` to `page`, with CR LF line ends.
void format_link_page(const LinkList& list, std::string& page);

// The length of a stored field's text on the page: up to its first NUL, CR,
// LF or Shift Out byte (0x0E).  Reads nothing past that byte but what lies
// in the same memory page.
std::size_t field_length(const char* field);

// Writes the page for the process-wide list to `output_name`, replacing the
// file only once the page is complete.  Ends the process with status 1 when
// the file cannot be made ("Error making output") or written ("Error writing
// output"); what stood under the name before is then left as it was.
void write_link_page(const char* output_name);

#endif  // COBWEAVE_PAGE_WRITER_H_
