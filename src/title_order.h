// Putting the records of the link list in title order.
#ifndef COBWEAVE_TITLE_ORDER_H_
#define COBWEAVE_TITLE_ORDER_H_

#include <cstddef>

#include "arena.h"
#include "link_list.h"

// Gives places[j].record, for each j below records.size(), the record that
// comes j-th in ascending compare_titles order of `records`, which stand in
// reading order; records with equal titles keep that order.  `places` has at
// least as many elements as `records`; only their `record` members change,
// and until the order is known they hold bytes of the ordering's own.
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
void order_by_title(StableArray<LinkRecord>& records, StableArray<LinkNode>& places);

// The most records that the ordering sorts through a buffer of its own, in
// the cache; larger lists, and larger groups of records whose titles begin
// alike, are first spread in place by one title byte at a time until their
// parts fit.  Tests use it to reach both ways.
inline constexpr std::size_t kSortBufferRecords = 16384;

#endif  // COBWEAVE_TITLE_ORDER_H_
