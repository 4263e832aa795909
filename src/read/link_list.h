// The link list: the process-wide list of the entries of a link file, the
// storage they are made of, and how they are read into it.
#ifndef COBWEAVE_LINK_LIST_H_
#define COBWEAVE_LINK_LIST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/entries/arena.h"
#include "common/entries/link_nodes.h"
#include "common/entries/text_bytes.h"
#include "read/line_reader.h"

// The process-wide list.
extern LinkList link_list;

// What the process-wide list is made of.  The records stand in `records`
// in the order they were read, and the nodes in `nodes` in list order.
// `tally` counts the titles as nodes are added, for the ordering, which
// uses it up.
struct LinkStorage {
  LinkFileBytes source;  // the text of the file read, which fields point into
  Arena texts;           // copies of the lines that could not be kept in place
  GrowingArray<LinkRecord> records;
  GrowingArray<LinkNode> nodes;
  TitleTally tally;
};
extern LinkStorage link_storage;

// Empties the list: a lone tail node.  Everything handed out before is gone.
void reset_link_list();

// Adds an entry whose fields stand where `record` points, as they are
// now; they must stay there as long as the list.  Throws std::bad_alloc,
// also when the records outnumber what a node can name.
void append_record(const LinkRecord& record);

// Fills the list from `in`, which is open at its start, reports "Read in
// file." and closes the stream.  Ends the process with status 1 when memory
// runs out or the file cannot be read.
void read_link_file(LineReader& in);

// Ends the run with the link file's read error and status 1, once
// `give_up()` has undone what was made of it, when the file's bytes are
// spoiled since it was read: the mapped file cut short, whose lost bytes
// may have read as zeros, or one that no lock held changed.  What was made
// of them counts only while the file is whole and as it was.
template <typename GiveUp>
void fail_if_link_file_spoiled(GiveUp give_up) {
  if (link_storage.source.spoiled()) {
    give_up();
    link_storage.source.fail_unreadable();
  }
}

#endif  // COBWEAVE_LINK_LIST_H_
