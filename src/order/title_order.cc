#include "order/title_order.h"

#include <new>

#include "common/messages/messages.h"
#include "order/pair_parts.h"
#include "order/part_order.h"
#include "read/link_list.h"

void order_by_title(LinkNode* nodes, std::size_t n, const char* text, const LinkRecord* records,
                    TitleTally& tally) {
  if (n < 2) {
    tally.clear();
    return;
  }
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
