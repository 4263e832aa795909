// The link page: an HTML page with one anchor line per link, in list order.
#ifndef COBWEAVE_PAGE_WRITER_H_
#define COBWEAVE_PAGE_WRITER_H_

#include <cstddef>
#include <span>

#include "common/entries/link_nodes.h"
#include "common/system/compiler.h"
#include "place/replace_file.h"

// The size of the buffer the program gathers the page in before handing it
// to the file: large enough that a page of a hundred megabytes takes only
// about a hundred writes, and one memory page short of a MiB.  On the
// machine of our benchmarks, writes of a whole MiB at whole-MiB offsets
// into a new file cost the kernel several times as much as writes of 255
// memory pages, most likely because the file's cache is then taken in
// 1 MiB pieces (the figures are in bench/README.md).
inline constexpr std::size_t kPageBufferSize = (std::size_t{1} << 20) - kMemoryPage;

// Writes the page for `list` to `file`, gathering it in `buffer` (at least
// one byte) and writing each time the buffer is full.  After the first
// failed write nothing more is written.  Returns false when a write failed.
bool write_page_to_file(const LinkList& list, ReplacementFile& file, std::span<char> buffer);

// Writes the page for the process-wide list to `output_name`, replacing the
// file only once the page is complete.  Ends the process with status 1 when
// the file cannot be made ("Error making output") or written ("Error writing
// output"); what stood under the name before is then left as it was.
// `link_file` is the link file read, which the page may replace.  The link
// file is let go of once the page is written (LinkFileBytes::let_go), before
// the page is put in place.
void write_link_page(const char* output_name, const FileId& link_file = {});

#endif  // COBWEAVE_PAGE_WRITER_H_
