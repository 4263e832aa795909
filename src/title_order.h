// Putting the records of the link list in title order.
#ifndef COBWEAVE_TITLE_ORDER_H_
#define COBWEAVE_TITLE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "arena.h"

struct LinkRecord;
struct LinkNode;

// A title byte as compare_titles and the ordering compare it: small
// letters folded to capitals, and a CR read as the line feed that it
// stands for.
inline unsigned order_byte(unsigned char c) {
  if (c == '\r')
    return '\n';
  return c >= 'a' && c <= 'z' ? c - 0x20u : c;
}

// TitleTally counts the titles of a list by their first two bytes as the
// ordering compares them, while the list is read and the bytes are at
// hand.  With the counts known, the ordering's first pass over the titles
// puts each record's key straight into the part of its array that those
// two bytes lead to, in reading order, instead of spreading all the keys in
// place twice, one byte at a time.  The counts take memory only where
// titles fall.
class TitleTally {
 public:
  static constexpr std::size_t kPairs = 1 << 16;

  // Counts `title`, which runs up to its first NUL, CR or LF.  Throws
  // std::bad_alloc when memory runs out.
  void add(const char* title) {
    if (!counts_)
      allocate();
    ++counts_[pair_of(title)];
    ++total_;
  }

  // Forgets every title counted.
  void clear() {
    counts_.reset();
    total_ = 0;
  }

  // How many titles were counted.
  std::size_t total() const { return total_; }

  // The counts by pair, kPairs of them, or null when nothing was counted.
  // The ordering uses them up.
  std::uint32_t* counts() { return counts_.get(); }

  // The first two bytes of `title` as compare_titles compares them, the
  // first in the high bits: small letters folded to capitals, a CR read as
  // the line feed it stands for, and zeros past the title's end.
  static std::uint32_t pair_of(const char* title) {
    const unsigned first = order_byte(static_cast<unsigned char>(title[0]));
    if (first == 0 || first == '\n')
      return first << 8;
    return first << 8 | order_byte(static_cast<unsigned char>(title[1]));
  }

  // Gives memory from zeroed_counts() back.
  struct Free {
    void operator()(std::uint32_t* counts) const;
  };
  using Counts = std::unique_ptr<std::uint32_t[], Free>;

  // kPairs zeroed counts.  They come so from the system, and pages that no
  // count is written to take no memory.  Throws std::bad_alloc.
  static Counts zeroed_counts();

 private:
  void allocate() { counts_ = zeroed_counts(); }

  Counts counts_;
  std::size_t total_ = 0;
};

// Gives places[j].record, for each j below records.size(), the record that
// comes j-th in ascending compare_titles order of `records`, which stand in
// reading order; records with equal titles keep that order.  `places` has at
// least as many elements as `records`; only their `record` members change,
// and until the order is known they hold bytes of the ordering's own.
// `tally` is used where it has counted as many titles as there are
// records, and is then used up; counts that do not fit the titles (a title
// changed after it was counted) only cost time.
//
// Each title's first eight bytes are read once, into memory of the
// ordering's own, and decide the order as far as they go; where pointers
// are eight bytes wide, bytes 8 to 15 are read in the same pass, into the
// places.  Only titles that tie on all they were keyed on are read again,
// further on.  Nothing about where a record
// goes depends on reading the same bytes twice, so a title that changes
// while it is ordered (a link file rewritten under the run) can only move
// its record: every record still gets exactly one place.
//
// Throws std::bad_alloc when memory runs out, and for lists of more than
// 2^32 - 1 records, which the ordering cannot number.
void order_by_title(StableArray<LinkRecord>& records, StableArray<LinkNode>& places,
                    TitleTally& tally);

// The most records that the ordering sorts through a buffer of its own, in
// the cache; larger lists, and larger groups of records whose titles begin
// alike, are first spread in place by one title byte at a time until their
// parts fit.  Tests use it to reach both ways.
inline constexpr std::size_t kSortBufferRecords = 16384;

#endif  // COBWEAVE_TITLE_ORDER_H_
