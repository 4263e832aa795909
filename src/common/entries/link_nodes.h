// The entries of a link list as the reader makes them and the ordering and
// the page writer take them: records, nodes and the tally of their titles.
#ifndef COBWEAVE_LINK_NODES_H_
#define COBWEAVE_LINK_NODES_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "common/entries/title_key.h"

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
// link files are three short lines that follow each other in the file,
// each ended by LF or CR LF; a node says where the title starts and how
// long each line is, so that the page needs only the node and the one
// stretch of the file that it points at.  Any other entry is held by a
// LinkRecord, which the node names by its number.
struct LinkNode {
  using Place = std::uint32_t;    // a title's offset in the text, or a record's number
  using LineSize = std::uint8_t;  // the size of a line's text in the file

  // The longest line text, and the most places, that a node can describe.
  static constexpr std::size_t kMostLineBytes = std::numeric_limits<LineSize>::max();
  static constexpr std::uint64_t kMostPlaces = std::numeric_limits<Place>::max();

  TitleKey key;         // title bytes 0 to 15; the ordering keys ties further on here
  Place place;          // in_file: the title's offset in the list's text; else the record's number
  LineSize title_size;  // the sizes of the three lines' texts, when in_file
  LineSize url_size;
  LineSize description_size;
  std::uint8_t flags;  // the kInFile, kTitleCrLf and kUrlCrLf bits

  static constexpr std::uint8_t kInFile = 1;     // the entry is three lines of the text
  static constexpr std::uint8_t kTitleCrLf = 2;  // the title line ends in CR LF
  static constexpr std::uint8_t kUrlCrLf = 4;    // the url line ends in CR LF

  bool in_file() const { return (flags & kInFile) != 0; }
  // In file: where the url and the description start, after the title.
  std::size_t url_offset() const { return title_size + 1u + ((flags & kTitleCrLf) != 0); }
  std::size_t description_offset() const {
    return url_offset() + url_size + 1u + ((flags & kUrlCrLf) != 0);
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

// The fields of the entry at `node` of `list`.
inline LinkRecord record_of(const LinkList& list, const LinkNode& node) {
  if (!node.in_file())
    return list.records[node.place];
  const char* title = list.text + node.place;
  return LinkRecord{title, title + node.url_offset(), title + node.description_offset()};
}

// TitleTally counts the titles of a list by their first two bytes as the
// ordering compares them, while the list is read and the bytes are at
// hand.  With the counts known, the ordering's first pass puts each node
// straight into the part of the array that those two bytes lead to.  The
// counts take memory only where titles fall.
class TitleTally {
 public:
  static constexpr std::size_t kPairs = 1 << 16;

  // Counts a title whose key begins with `high`.  Throws std::bad_alloc
  // when memory runs out.
  void add(std::uint64_t high) {
    if (!counts_)
      counts_ = zeroed_counts();
    ++counts_[pair_of(high)];
    ++total_;
  }

  // Gives the counts' memory back; a list read anew is counted from nothing.
  void clear() {
    counts_.reset();
    total_ = 0;
  }

  // How many titles were counted.
  std::size_t total() const { return total_; }

  // The counts by pair, kPairs of them, or null when nothing was counted.
  // The ordering uses them up.
  std::uint32_t* counts() { return counts_.get(); }

  // The first two bytes of a key that begins with `high`, the first in the
  // high bits.
  static std::uint32_t pair_of(std::uint64_t high) {
    return static_cast<std::uint32_t>(high >> 48);
  }

  // Gives memory from zeroed_counts() back.
  struct Free {
    void operator()(std::uint32_t* counts) const { std::free(counts); }
  };
  using Counts = std::unique_ptr<std::uint32_t[], Free>;

  // kPairs zeroed counts.  They come so from the system, and pages that no
  // count is written to take no memory.  Throws std::bad_alloc.
  static Counts zeroed_counts() {
    Counts counts(static_cast<std::uint32_t*>(std::calloc(kPairs, sizeof(std::uint32_t))));
    if (!counts)
      throw std::bad_alloc();
    return counts;
  }

 private:
  Counts counts_;
  std::size_t total_ = 0;
};

#endif  // COBWEAVE_LINK_NODES_H_
