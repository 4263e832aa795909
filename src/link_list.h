// The link list: the entries of a link file, how they are read and how they
// are put in title order.
#ifndef COBWEAVE_LINK_LIST_H_
#define COBWEAVE_LINK_LIST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "arena.h"
#include "line_reader.h"
#include "title_key.h"
#include "title_order.h"

// One entry of the link file, as three texts.  Each field holds a line as
// read, its line feed included when the line had one: the field's text is
// its bytes up to the first NUL, CR or LF, and a CR or LF there stands for
// the line feed.  Fields point straight into the link file's text, where a
// line ends in LF or CR LF, or are NUL-ended copies in the list's own
// storage.
struct LinkRecord {
  const char* title;        // anchor text on the page and the sort key
  const char* url;          // link target
  const char* description;  // shown after the link unless it begins with '*'
};

// One place in the list, and all that ordering and writing an entry need
// to know of it, in 24 bytes: its title's first sixteen bytes as the
// ordering compares them, and where its fields lie.  Most entries of most
// link files are three lines that follow each other in the file, each of
// them at most 255 bytes and ended by LF or CR LF; a node says where the
// title starts and how long each line is, so that the page needs only the
// node and the one stretch of the file that it points at.  Any other entry
// is held by a LinkRecord, which the node names by its number.
struct LinkNode {
  TitleKey key;  // title bytes 0 to 15; the ordering keys ties further on here
  std::uint32_t at;  // in_file: the title's offset in the list's text; else the record's number
  std::uint8_t title_size;  // the sizes of the three lines' texts, when in_file
  std::uint8_t url_size;
  std::uint8_t description_size;
  std::uint8_t form;  // the kNode bits below

  static constexpr std::uint8_t kInFile = 1;      // the entry is three lines of the text
  static constexpr std::uint8_t kTitleCrLf = 2;   // the title line ends in CR LF
  static constexpr std::uint8_t kUrlCrLf = 4;     // the url line ends in CR LF

  bool in_file() const { return (form & kInFile) != 0; }
  // In file: where the url and the description start, after the title.
  std::size_t url_offset() const { return title_size + 1u + ((form & kTitleCrLf) != 0); }
  std::size_t description_offset() const {
    return url_offset() + url_size + 1u + ((form & kUrlCrLf) != 0);
  }
};
static_assert(sizeof(LinkNode) == 24);

// The list: its nodes side by side, in list order, from `head` up to the
// tail, which is the end of the array and holds no entry; an empty list is
// a lone tail.  Walkers start at `head` and stop at the tail.  Nodes in the
// file point into `text`, the others at `records`.
struct LinkList {
  LinkNode* head;
  LinkNode* tail;
  const char* text;
  const LinkRecord* records;
};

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

// The length of a field's text without its line feed: the bytes before the
// first NUL, CR or LF.
inline std::size_t field_size(const char* field) { return std::strcspn(field, "\r\n"); }

// True when a field's text ends in a line feed.
inline bool field_has_line_feed(const char* field) { return field[field_size(field)] != '\0'; }

// The fields of the entry at `node` of `list`.
inline LinkRecord record_of(const LinkList& list, const LinkNode& node) {
  if (!node.in_file())
    return list.records[node.at];
  const char* title = list.text + node.at;
  return LinkRecord{title, title + node.url_offset(), title + node.description_offset()};
}

// Empties the list: a lone tail node.  Everything handed out before is gone.
void reset_link_list();

// Adds an entry after the last one.  Throws std::bad_alloc when memory runs
// out.
void append_link(std::string_view title, std::string_view url,
                 std::string_view description);

// Adds an entry whose fields stand where `record` points, as they are
// now; they must stay there as long as the list.  Throws std::bad_alloc.
void append_record(const LinkRecord& record);

// Fills the list from `in`, which is open at its start, reports "Read in
// file." and closes the stream.  Ends the process with status 1 when memory
// runs out or the file cannot be read.
void read_link_file(LineReader& in);

// Puts the entries in ascending compare_titles order; entries with equal
// titles keep their order.  It orders a list as read, once: what the nodes
// know of their titles is used up.  Ends the process with status 1 when
// memory runs out.
void sort_links();

// compare_titles, the rule of the title order, is in title_key.h.

#endif  // COBWEAVE_LINK_LIST_H_
