// Putting the nodes of the link list in title order.
#ifndef COBWEAVE_TITLE_ORDER_H_
#define COBWEAVE_TITLE_ORDER_H_

#include <cstddef>

#include "common/entries/link_nodes.h"

// Puts the entries of the process-wide list in ascending title order;
// entries with equal titles keep their order.  It orders a list as read,
// once: what the nodes know of their titles is used up.  Ends the process
// with status 1 when memory runs out.
void sort_links();

// Puts `nodes[0, n)` in ascending title order: titles compared byte by
// byte up to their line feeds, small letters a-z folded to capitals (see
// order_byte).  Nodes with equal titles keep the order of their places,
// which is the order they were read in.  An American-flag sort on the
// first two key bytes, then an MSD radix sort on the rest, insertion sort
// for small groups.  Titles of nodes in the file lie in `text`, the others
// in `records`.  `tally` is used where it has counted as many titles as
// there are nodes, and is then used up.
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

#endif  // COBWEAVE_TITLE_ORDER_H_
