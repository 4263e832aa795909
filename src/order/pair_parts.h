// The first level of the title order: the nodes put, in place, into parts
// by the first two bytes of their keys.
#ifndef COBWEAVE_PAIR_PARTS_H_
#define COBWEAVE_PAIR_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/entries/link_nodes.h"

// The parts that put_in_pair_parts() made: where each of the
// TitleTally::kPairs parts ends, and how many nodes the largest holds.
struct PairParts {
  std::unique_ptr<std::uint32_t[]> ends;
  std::size_t largest;
};

// Puts `nodes[0, n)` into the parts of their first two key bytes, in the
// order of those bytes: an American-flag sort (a radix pass in place).
// `tally` is used where it has counted as many titles as there are nodes,
// and is then used up.  n is at most LinkNode::kMostPlaces.  Throws
// std::bad_alloc when memory runs out.
PairParts put_in_pair_parts(LinkNode* nodes, std::size_t n, TitleTally& tally);

#endif  // COBWEAVE_PAIR_PARTS_H_
