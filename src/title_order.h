// Putting the nodes of the link list in title order.
#ifndef COBWEAVE_TITLE_ORDER_H_
#define COBWEAVE_TITLE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "title_key.h"

struct LinkRecord;
struct LinkNode;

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
      allocate();
    ++counts_[pair_of(high)];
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

  // The first two bytes of a key that begins with `high`, the first in the
  // high bits.
  static std::uint32_t pair_of(std::uint64_t high) { return static_cast<std::uint32_t>(high >> 48); }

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

// Puts `nodes[0, n)` in ascending compare_titles order of their titles.
// Nodes with equal titles keep the order of their `at`, which is the order
// they were read in.  An American-flag sort on the first two key bytes,
// then an MSD radix sort on the rest, insertion sort for small groups.  Titles of nodes in the file lie in `text`, the
// others in `records`.  `tally` is used where it has counted as many
// titles as there are nodes, and is then used up.
//
// Each node's key holds its title's first sixteen bytes, read once, when
// it was made; only titles that tie on all of them are read again, sixteen
// bytes further on, into the keys of their nodes.  The nodes are only ever
// moved, so a title that changes while it is ordered (a link file
// rewritten under the run) can only move its node: every node still gets
// exactly one place.
//
// Throws std::bad_alloc when memory runs out.
void order_by_title(LinkNode* nodes, std::size_t n, const char* text, const LinkRecord* records,
                    TitleTally& tally);

// Groups of at most this many nodes are sorted by insertion; tests use it
// to reach both ways.
inline constexpr std::size_t kMostForInsertion = 24;

#endif  // COBWEAVE_TITLE_ORDER_H_
