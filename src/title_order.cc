/*
 * Orders the link list by title in two steps: nodes are first placed by their leading byte pair,
 * then each part is sorted.
 */
#include "title_order.h"

#include <new>

#include "link_list.h"
#include "messages.h"
#include "pair_parts.h"
#include "part_order.h"

void order_by_title(LinkNode* nodes, std::size_t n, const char* text, const LinkRecord* records,
                    TitleTally& tally) {
  if (n < 2) {
    // No pass will use the counts up here, so they are dropped.
    tally.clear();
    return;
  }
  // Too many nodes ends the run as exhausted memory does, through the catch in sort_links().
  if (n > LinkNode::kMostPlaces)
    throw std::bad_alloc();
  const PairParts parts = put_in_pair_parts(nodes, n, tally);
  order_parts(nodes, parts, text, records);
}

void sort_links() {
  try {
    order_by_title(link_list.head, static_cast<std::size_t>(link_list.tail - link_list.head),
                   link_list.text, link_list.records, link_storage.tally);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
