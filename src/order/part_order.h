// Ordering the nodes within the parts of their first two key bytes: an MSD
// radix sort on the rest of their keys and, where keys tie, on their
// titles further on.
#ifndef COBWEAVE_PART_ORDER_H_
#define COBWEAVE_PART_ORDER_H_

#include <cstddef>

#include "common/entries/link_nodes.h"
#include "order/pair_parts.h"

// Orders the nodes of each part that put_in_pair_parts() made of `nodes`,
// as order_by_title() says.  Titles of nodes in the file lie in `text`, the
// others in `records`.  Throws std::bad_alloc when memory runs out.
void order_parts(LinkNode* nodes, const PairParts& parts, const char* text,
                 const LinkRecord* records);

// Groups of at most this many nodes are sorted by insertion; tests use it
// to reach both ways.
inline constexpr std::size_t kMostForInsertion = 24;

#endif  // COBWEAVE_PART_ORDER_H_
