#include "title_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "link_list.h"
#include "prefetch.h"

namespace {

constexpr std::size_t kPairs = TitleTally::kPairs;

// How many nodes ahead a title is asked for where titles are read again.
constexpr std::size_t kAhead = 16;

// How far ahead, in bytes, the next places of a part are asked for while
// the nodes are put into their parts.
constexpr std::size_t kPartAhead = 256;

unsigned key_byte(const TitleKey& key, unsigned i) {
  const std::uint64_t word = i < 8 ? key.high : key.low;
  return static_cast<unsigned>(word >> (56 - 8 * (i % 8)) & 0xFF);
}

bool same_key(const LinkNode& a, const LinkNode& b) {
  return a.key.high == b.key.high && a.key.low == b.key.low;
}

// True when node `a` comes before `b`: by their keys, then in reading
// order.  Nodes that tie on their keys and go on are ordered further
// afterwards.
bool before(const LinkNode& a, const LinkNode& b) {
  if (a.key.high != b.key.high)
    return a.key.high < b.key.high;
  if (a.key.low != b.key.low)
    return a.key.low < b.key.low;
  return a.at < b.at;
}

template <typename Less>
void insertion_sort(LinkNode* begin, LinkNode* end, Less less) {
  for (LinkNode* i = begin + 1; i < end; ++i) {
    if (!less(*i, i[-1]))
      continue;
    const LinkNode moving = *i;
    LinkNode* j = i;
    do {
      *j = j[-1];
      --j;
    } while (j != begin && less(moving, j[-1]));
    *j = moving;
  }
}

// Moves from[0, n) to `to` in the order of their digits, below 256, and
// nodes of one digit as they stood, which keeps the move stable.
// count[low, high] says how many nodes have each digit; no node has one
// outside that range.
template <typename Digit>
inline void spread(const LinkNode* from, LinkNode* to, std::size_t n, const std::uint32_t* count,
                   unsigned low, unsigned high, Digit digit) {
  std::size_t next[256];
  std::size_t sum = 0;
  for (unsigned v = low; v <= high; ++v) {
    next[v] = sum;
    sum += count[v];
  }
  for (std::size_t i = 0; i < n; ++i)
    to[next[digit(from[i])]++] = from[i];
}

// Puts nodes with equal titles, home[0, n), in reading order, using
// scratch[0, n): by their offsets or record numbers, which all differ, eight
// bits at a time from the highest bit in which any two differ.  Each level
// leaves eight bits fewer to look at, so a group goes at most four deep.
void order_ties(LinkNode* home, LinkNode* scratch, std::size_t n) {
  if (n <= kMostForInsertion) {
    insertion_sort(home, home + n,
                   [](const LinkNode& a, const LinkNode& b) { return a.at < b.at; });
    return;
  }
  std::uint32_t any = 0, all = ~std::uint32_t{0};
  for (std::size_t i = 0; i < n; ++i) {
    any |= home[i].at;
    all &= home[i].at;
  }
  if (any == all)
    return;  // offsets never repeat; were they all one, no order would be needed
  const int highest = 31 - std::countl_zero(any ^ all);
  const int shift = highest < 7 ? 0 : highest - 7;
  const auto digit = [shift](const LinkNode& node) { return node.at >> shift & 0xFF; };
  std::uint32_t count[256] = {};
  for (std::size_t i = 0; i < n; ++i)
    ++count[digit(home[i])];
  spread(home, scratch, n, count, 0, 255, digit);
  std::memcpy(static_cast<void*>(home), scratch, n * sizeof(LinkNode));
  for (std::size_t v = 0, begin = 0; v < 256; begin += count[v++]) {
    if (count[v] >= 2)
      order_ties(home + begin, scratch + begin, count[v]);
  }
}

// The first place, from `byte` on, at which the keys of `nodes[0, n)`
// differ, or 16 when they agree on all from there.
unsigned first_difference(const LinkNode* nodes, std::size_t n, unsigned byte) {
  const TitleKey first = nodes[0].key;
  std::uint64_t high = 0, low = 0;
  for (std::size_t i = 1; i < n; ++i) {
    high |= nodes[i].key.high ^ first.high;
    low |= nodes[i].key.low ^ first.low;
  }
  if (byte >= 8)
    high = 0;
  else
    high &= ~std::uint64_t{0} >> (8 * byte);
  if (byte >= 16)
    low = 0;
  else if (byte > 8)
    low &= ~std::uint64_t{0} >> (8 * (byte - 8));
  if (high != 0)
    return static_cast<unsigned>(std::countl_zero(high)) / 8;
  if (low != 0)
    return 8 + static_cast<unsigned>(std::countl_zero(low)) / 8;
  return 16;
}

// Orders groups of nodes whose keys agree up to some byte: an MSD
// (most significant digit first) radix sort.  A group is
// spread by its first byte that differs from one buffer into the other,
// the array or a scratch buffer as large as the group, and each part goes
// on from where it landed, so that nothing is copied back but the small
// groups that end in the scratch buffer.
class Ordering {
 public:
  Ordering(const char* text, const LinkRecord* records) : text_(text), records_(records) {}

  // Orders home[0, n) on the keys' bytes from `byte` on, then on title
  // bytes from `depth` + 16 on where the keys tie, then in reading order.
  // The nodes stand in `scratch` rather than at `home` when `in_scratch`;
  // the result is at `home`.  `scratch` has room for n nodes.
  void sort(LinkNode* home, LinkNode* scratch, std::size_t n, unsigned byte, std::size_t depth,
            bool in_scratch);

 private:
  void key_again(LinkNode* nodes, std::size_t n, std::size_t depth);
  void settle_ties(LinkNode* home, LinkNode* scratch, std::size_t n, std::size_t depth);

  const char* text_;
  const LinkRecord* records_;
};

// Keys `nodes[0, n)` on their titles' sixteen bytes from `depth` on.  Their
// titles went on past `depth` when they were keyed last, so `depth` lies
// within their text: for a node in the file, within its size, which never
// changes; for a record, before the NUL byte that follows its text, which
// nothing rewrites.
void Ordering::key_again(LinkNode* nodes, std::size_t n, std::size_t depth) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const LinkNode& ahead = nodes[i + kAhead];
      if (ahead.in_file())
        prefetch(text_ + ahead.at + depth);
      else
        prefetch(&records_[ahead.at]);
    }
    LinkNode& node = nodes[i];
    node.key = node.in_file()
                   ? plain_title_key(text_ + node.at + depth, node.title_size - depth)
                   : ended_title_key(records_[node.at].title + depth);
  }
}

// After home[0, n) is sorted by before(): runs of keys that tie and go on
// are keyed again further on and ordered by that.
void Ordering::settle_ties(LinkNode* home, LinkNode* scratch, std::size_t n, std::size_t depth) {
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && same_key(home[j], home[i]))
      ++j;
    if (j - i >= 2 && goes_on(home[i].key.low & 0xFF)) {
      key_again(home + i, j - i, depth + 16);
      sort(home + i, scratch + i, j - i, 0, depth + 16, false);
    }
    i = j;
  }
}

void Ordering::sort(LinkNode* home, LinkNode* scratch, std::size_t n, unsigned byte,
                    std::size_t depth, bool in_scratch) {
  for (;;) {
    LinkNode* const from = in_scratch ? scratch : home;
    LinkNode* const to = in_scratch ? home : scratch;
    if (n < 2) {
      if (n == 1 && in_scratch)
        *home = *scratch;
      return;
    }
    if (n <= kMostForInsertion) {
      insertion_sort(from, from + n, before);
      if (in_scratch)
        std::memcpy(static_cast<void*>(home), scratch, n * sizeof(LinkNode));
      if (same_key(home[0], home[n - 1]) && goes_on(home[0].key.low & 0xFF)) {
        // All tie and go on: keyed again here rather than in a call of
        // its own, however long the titles that tie.
        depth += 16;
        key_again(home, n, depth);
        byte = 0;
        in_scratch = false;
        continue;
      }
      settle_ties(home, scratch, n, depth);
      return;
    }
    // Most often the nodes differ at the first byte looked at; where they
    // all agree on it, the byte where they first differ is looked for.
    std::uint32_t count[256] = {};
    unsigned b = byte;
    unsigned low = 255, high = 0;
    const auto count_byte = [&] {
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned v = key_byte(from[i].key, b);
        ++count[v];
        low = std::min(low, v);
        high = std::max(high, v);
      }
    };
    if (b < 16)
      count_byte();
    if (b == 16 || low == high) {
      b = first_difference(from, n, byte);
      if (b < 16) {
        std::fill(count + low, count + high + 1, 0u);
        low = 255;
        high = 0;
        count_byte();
      }
    }
    if (b == 16) {
      // Equal keys: equal titles, unless they go on.  Going on, the group
      // is keyed again here rather than in a call of its own, however long
      // the titles that tie.
      if (in_scratch)
        std::memcpy(static_cast<void*>(home), scratch, n * sizeof(LinkNode));
      if (!goes_on(home[0].key.low & 0xFF)) {
        order_ties(home, scratch, n);
        return;
      }
      depth += 16;
      key_again(home, n, depth);
      byte = 0;
      in_scratch = false;
      continue;
    }
    spread(from, to, n, count, low, high,
           [b](const LinkNode& node) { return key_byte(node.key, b); });
    // The parts now stand in `to`.
    std::size_t begin = 0;
    for (unsigned v = low; v <= high; ++v) {
      const std::size_t size = count[v];
      if (size == 0)
        continue;
      if (goes_on(v)) {
        sort(home + begin, scratch + begin, size, b + 1, depth, !in_scratch);
      } else {
        // Titles that end here are equal.
        if (!in_scratch)
          std::memcpy(static_cast<void*>(home + begin), scratch + begin, size * sizeof(LinkNode));
        order_ties(home + begin, scratch + begin, size);
      }
      begin += size;
    }
    return;
  }
}

}  // namespace

void TitleTally::Free::operator()(std::uint32_t* counts) const { std::free(counts); }

TitleTally::Counts TitleTally::zeroed_counts() {
  Counts counts(static_cast<std::uint32_t*>(std::calloc(kPairs, sizeof(std::uint32_t))));
  if (!counts)
    throw std::bad_alloc();
  return counts;
}

void order_by_title(LinkNode* nodes, std::size_t n, const char* text, const LinkRecord* records,
                    TitleTally& tally) {
  if (n < 2) {
    tally.clear();
    return;
  }
  if (n > UINT32_MAX)
    throw std::bad_alloc();
  // The counts come from the keys themselves, so the parts they give fit
  // the nodes whatever happens to the titles.
  TitleTally::Counts own;
  std::uint32_t* counts = tally.counts();
  if (tally.total() != n || counts == nullptr) {
    own = TitleTally::zeroed_counts();
    counts = own.get();
    for (std::size_t i = 0; i < n; ++i)
      ++counts[TitleTally::pair_of(nodes[i].key.high)];
  }

  // The first level, an American-flag sort (a radix pass in place): each
  // node into the part of its first two bytes.  next[p] is where the next
  // node of part p goes; counts[p] how many are still to come.
  std::unique_ptr<std::uint32_t[]> next = std::make_unique_for_overwrite<std::uint32_t[]>(kPairs);
  std::size_t largest = 0;
  std::uint32_t sum = 0;
  for (std::size_t p = 0; p < kPairs; ++p) {
    next[p] = sum;
    sum += counts[p];
    largest = std::max<std::size_t>(largest, counts[p]);
  }
  // Swaps the node in `slot` with the one where the next node of part
  // `to` goes, which is its place.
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
  for (std::uint32_t p = 0; p < kPairs; ++p) {
    // Each place of part p still to fill holds a node that belongs
    // elsewhere until a swap brings it one of p's own.  A swap must wait
    // for the node the swap before brought, so four places are filled at
    // once, four chains of swaps that the processor can run side by side.
    while (counts[p] >= 4) {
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
      next[p] += 4;
      counts[p] -= 4;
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
  tally.clear();
  own.reset();

  std::unique_ptr<LinkNode[]> scratch = std::make_unique_for_overwrite<LinkNode[]>(largest);
  Ordering ordering(text, records);
  std::size_t begin = 0;
  for (std::size_t p = 0; p < kPairs; ++p) {
    const std::size_t end = next[p];
    if (end - begin >= 2) {
      if (goes_on(p >> 8) && goes_on(p & 0xFF))
        ordering.sort(nodes + begin, scratch.get(), end - begin, 2, 0, false);
      else
        order_ties(nodes + begin, scratch.get(), end - begin);
    }
    begin = end;
  }
}
