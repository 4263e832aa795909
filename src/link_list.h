// The link list: the entries of a link file, how they are read and how they
// are put in title order.
#ifndef COBWEAVE_LINK_LIST_H_
#define COBWEAVE_LINK_LIST_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "arena.h"
#include "line_reader.h"
#include "title_order.h"

// One entry of the link file.  Each field holds a line as read, its line
// feed included when the line had one: the field's text is its bytes up to
// the first NUL, CR or LF, and a CR or LF there stands for the line feed.
// Most fields point straight into the link file's text, where a line ends in
// LF or CR LF; the others are NUL-ended copies in the list's own storage.
struct LinkRecord {
  const char* title;        // anchor text on the page and the sort key
  const char* url;          // link target
  const char* description;  // shown after the link unless it begins with '*'
};

// One place in the list.  Ordering moves records between nodes; the nodes
// themselves, and so the chain, never change once read.
struct LinkNode {
  LinkRecord* record;  // null in the tail node
  LinkNode* next;      // null in the tail node
};

// The chain of nodes.  Once reading has ended every node from `head` on holds
// a record, up to the tail, which holds none; an empty list is a lone tail.
// Walkers start at `head` and stop at the first node without a record.
struct LinkList {
  LinkNode* head;
  LinkNode* tail;
};

// The process-wide list.
extern LinkList link_list;

// What the process-wide list is made of.  The records stand in `records` in
// the order they were read, and the nodes in `nodes` in list order, the tail
// last; the ordering relies on both.  `tally` counts the titles as they are
// added, for the ordering, which uses it up.
struct LinkStorage {
  LinkFileBytes source;  // the text of the file read, which fields point into
  Arena texts;       // copies of the lines that could not be kept in place
  StableArray<LinkRecord> records;
  StableArray<LinkNode> nodes;
  TitleTally tally;
};
extern LinkStorage link_storage;

// The length of a field's text without its line feed: the bytes before the
// first NUL, CR or LF.
inline std::size_t field_size(const char* field) { return std::strcspn(field, "\r\n"); }

// True when a field's text ends in a line feed.
inline bool field_has_line_feed(const char* field) { return field[field_size(field)] != '\0'; }

// Empties the list: a lone tail node.  Everything handed out before is gone.
void reset_link_list();

// Adds an entry after the last one.  Throws std::bad_alloc when memory runs
// out.
void append_link(std::string_view title, std::string_view url,
                 std::string_view description);

// Fills the list from `in`, which is open at its start, reports "Read in
// file." and closes the stream.  Ends the process with status 1 when memory
// runs out or the file cannot be read.
void read_link_file(LineReader& in);

// Puts the records in ascending compare_titles order; records with equal
// titles keep their order.  Ends the process with status 1 when memory runs
// out.
void sort_links();

// Compares titles byte by byte, small letters a-z folded to capitals:
// negative, zero or positive as `a` sorts before, with or after `b`.  A title
// runs up to its first NUL, CR or LF byte.  A CR or LF ends it as one line
// feed, which is compared like the bytes before it; the bytes after it
// belong to other lines and are never read.
int compare_titles(const char* a, const char* b);

#endif  // COBWEAVE_LINK_LIST_H_
