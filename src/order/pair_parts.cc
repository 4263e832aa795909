#include "order/pair_parts.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/system/prefetch.h"

namespace {

constexpr std::size_t kPairs = TitleTally::kPairs;

// How far ahead, in bytes, the next places of a part are asked for while
// the nodes are put into their parts.
constexpr std::size_t kPartAhead = 256;

// How many places of a part are filled side by side (see fill_part).
constexpr std::uint32_t kChains = 4;

// The counts of `nodes[0, n)` by the first two bytes of their keys: the
// tally's where it counted these nodes, else counted here into `own`.  The
// counts come from the keys themselves, so the parts they give fit the
// nodes whatever happens to the titles.
std::uint32_t* pair_counts(const LinkNode* nodes, std::size_t n, TitleTally& tally,
                           TitleTally::Counts& own) {
  if (tally.total() == n && tally.counts() != nullptr)
    return tally.counts();
  own = TitleTally::zeroed_counts();
  for (std::size_t i = 0; i < n; ++i)
    ++own[TitleTally::pair_of(nodes[i].key.high)];
  return own.get();
}

// Fills part `p` of `nodes` with its own nodes, swapping the others out to
// theirs: a step of the first level of the ordering, an American-flag sort
// (a radix pass in place) that puts each node into the part of its first
// two key bytes.  next[p] is where the next node of part p goes; counts[p]
// how many are still to come.
void fill_part(LinkNode* nodes, std::uint32_t* counts, std::uint32_t* next, std::uint32_t p) {
  // Swaps the node in `slot` with the one where the next node of part `to`
  // goes, which is its place.
  const auto put_in_part = [&](LinkNode& slot, std::uint32_t to) {
    // The parts fill from their starts, each a stream of its own, too many
    // for the processor to see coming: the node after the next few of this
    // part is asked for now.
    prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(nodes + next[to]) +
                                           kPartAhead));
    std::swap(slot, nodes[next[to]]);
    ++next[to];
    --counts[to];
  };
  // Each place of part p still to fill holds a node that belongs elsewhere
  // until a swap brings it one of p's own.  A swap must wait for the node
  // the swap before brought, so kChains places are filled at once, chains
  // of swaps that the processor can run side by side.
  static_assert(kChains == 4, "the loop below fills four places");
  while (counts[p] >= kChains) {
    LinkNode* const place = nodes + next[p];
    for (;;) {
      const std::uint32_t to0 = TitleTally::pair_of(place[0].key.high);
      const std::uint32_t to1 = TitleTally::pair_of(place[1].key.high);
      const std::uint32_t to2 = TitleTally::pair_of(place[2].key.high);
      const std::uint32_t to3 = TitleTally::pair_of(place[3].key.high);
      if (((to0 ^ p) | (to1 ^ p) | (to2 ^ p) | (to3 ^ p)) == 0)
        break;
      if (to0 != p)
        put_in_part(place[0], to0);
      if (to1 != p)
        put_in_part(place[1], to1);
      if (to2 != p)
        put_in_part(place[2], to2);
      if (to3 != p)
        put_in_part(place[3], to3);
    }
    next[p] += kChains;
    counts[p] -= kChains;
  }
  while (counts[p] != 0) {
    LinkNode& place = nodes[next[p]];
    for (std::uint32_t to = TitleTally::pair_of(place.key.high); to != p;
         to = TitleTally::pair_of(place.key.high))
      put_in_part(place, to);
    ++next[p];
    --counts[p];
  }
}

}  // namespace

PairParts put_in_pair_parts(LinkNode* nodes, std::size_t n, TitleTally& tally) {
  TitleTally::Counts own;
  std::uint32_t* const counts = pair_counts(nodes, n, tally, own);
  PairParts parts{std::make_unique_for_overwrite<std::uint32_t[]>(kPairs), 0};
  std::uint32_t* const next = parts.ends.get();
  std::uint32_t sum = 0;
  for (std::size_t p = 0; p < kPairs; ++p) {
    next[p] = sum;
    sum += counts[p];
    parts.largest = std::max<std::size_t>(parts.largest, counts[p]);
  }
  for (std::uint32_t p = 0; p < kPairs; ++p)
    fill_part(nodes, counts, next, p);
  tally.clear();
  return parts;
}
