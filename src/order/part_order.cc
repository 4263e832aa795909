#include "order/part_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "common/system/prefetch.h"

namespace {

constexpr std::size_t kPairs = TitleTally::kPairs;
constexpr unsigned kKeyBytes = TitleKey::kBytes;

// The values of one byte, each a digit of the radix sorts.
constexpr unsigned kDigits = 256;

// How many nodes ahead a title is asked for where titles are read again.
constexpr std::size_t kAhead = 16;

// Byte `i` of `key`, counted from the first title byte.
unsigned key_byte(const TitleKey& key, unsigned i) {
  const std::uint64_t word = i < 8 ? key.high : key.low;
  return static_cast<unsigned>(word >> (56 - 8 * (i % 8)) & 0xFF);
}

// True when the keys of `a` and `b` are equal.
bool same_key(const LinkNode& a, const LinkNode& b) {
  return a.key.high == b.key.high && a.key.low == b.key.low;
}

// True when the titles of nodes whose keys agree go on past their keys.
bool goes_past_key(const LinkNode& node) { return !ends_title(node.key.low & 0xFF); }

// True when node `a` comes before `b`: by their keys, then in reading
// order.  Nodes that tie on their keys and go on past them are ordered
// further afterwards.
bool before(const LinkNode& a, const LinkNode& b) {
  if (a.key.high != b.key.high)
    return a.key.high < b.key.high;
  if (a.key.low != b.key.low)
    return a.key.low < b.key.low;
  return a.place < b.place;
}

// Sorts [begin, end) by `less`, stably: for groups too small for a radix pass.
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

// How many nodes of a group have each value of one of their digits, and
// the lowest and highest value that any has.
struct DigitCounts {
  std::uint32_t count[kDigits] = {};
  unsigned low = kDigits - 1;
  unsigned high = 0;
};

// Moves from[0, n) to `to` in the order of their digits, and nodes of one
// digit as they stood, which keeps the move stable.  `counts` are those of
// the nodes' digits.
template <typename Digit>
inline void move_by_digit(const LinkNode* from, LinkNode* to, std::size_t n,
                          const DigitCounts& counts, Digit digit) {
  std::size_t next[kDigits];
  std::size_t sum = 0;
  for (unsigned v = counts.low; v <= counts.high; ++v) {
    next[v] = sum;
    sum += counts.count[v];
  }
  for (std::size_t i = 0; i < n; ++i)
    to[next[digit(from[i])]++] = from[i];
}

// Puts nodes with equal titles, nodes[0, n), in reading order, using
// buffer[0, n): by their offsets or record numbers, which all differ, eight
// bits at a time from the highest bit in which any two differ.  Each level
// leaves eight bits fewer to look at, so a group goes at most four deep.
void order_ties(LinkNode* nodes, LinkNode* buffer, std::size_t n) {
  if (n <= kMostForInsertion) {
    insertion_sort(nodes, nodes + n,
                   [](const LinkNode& a, const LinkNode& b) { return a.place < b.place; });
    return;
  }
  LinkNode::Place any = 0, all = ~LinkNode::Place{0};
  for (std::size_t i = 0; i < n; ++i) {
    any |= nodes[i].place;
    all &= nodes[i].place;
  }
  if (any == all)
    return;  // places never repeat; were they all one, no order would be needed
  const int highest =
      std::numeric_limits<LinkNode::Place>::digits - 1 - std::countl_zero(any ^ all);
  const int shift = highest < 7 ? 0 : highest - 7;
  const auto digit = [shift](const LinkNode& node) { return node.place >> shift & 0xFF; };
  DigitCounts counts;
  counts.low = 0;
  counts.high = kDigits - 1;
  for (std::size_t i = 0; i < n; ++i)
    ++counts.count[digit(nodes[i])];
  move_by_digit(nodes, buffer, n, counts, digit);
  std::memcpy(static_cast<void*>(nodes), buffer, n * sizeof(LinkNode));
  for (std::size_t v = 0, begin = 0; v < kDigits; begin += counts.count[v++]) {
    if (counts.count[v] >= 2)
      order_ties(nodes + begin, buffer + begin, counts.count[v]);
  }
}

// The first place, from `byte` on, at which the keys of `nodes[0, n)`
// differ, or kKeyBytes when they agree on all from there.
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
  if (byte >= kKeyBytes)
    low = 0;
  else if (byte > 8)
    low &= ~std::uint64_t{0} >> (8 * (byte - 8));
  if (high != 0)
    return static_cast<unsigned>(std::countl_zero(high)) / 8;
  if (low != 0)
    return 8 + static_cast<unsigned>(std::countl_zero(low)) / 8;
  return kKeyBytes;
}

// Counts `nodes[0, n)` by their key byte `b` into `counts`.
inline void count_key_byte(const LinkNode* nodes, std::size_t n, unsigned b, DigitCounts& counts) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = key_byte(nodes[i].key, b);
    ++counts.count[v];
    counts.low = std::min(counts.low, v);
    counts.high = std::max(counts.high, v);
  }
}

// The first key byte from `byte` on at which `nodes[0, n)` differ, with the
// nodes counted by it into `counts`, or kKeyBytes when they agree on all.
// Most often they differ at `byte` itself, which is counted first.
unsigned count_first_difference(const LinkNode* nodes, std::size_t n, unsigned byte,
                                DigitCounts& counts) {
  if (byte < kKeyBytes) {
    count_key_byte(nodes, n, byte, counts);
    if (counts.low != counts.high)
      return byte;
  }
  const unsigned b = first_difference(nodes, n, byte);
  if (b < kKeyBytes) {
    if (byte < kKeyBytes)
      std::fill(counts.count + counts.low, counts.count + counts.high + 1, 0u);
    counts.low = kDigits - 1;
    counts.high = 0;
    count_key_byte(nodes, n, b, counts);
  }
  return b;
}

// A group of nodes being ordered: their places in the array, where they
// end in order, and as many places of a buffer, which the ordering moves
// them into and back.
struct Group {
  LinkNode* nodes;
  LinkNode* buffer;
  std::size_t n;
  bool in_buffer;  // the nodes stand in the buffer now rather than in the array

  LinkNode* now() const { return in_buffer ? buffer : nodes; }
  LinkNode* other() const { return in_buffer ? nodes : buffer; }

  // The part [begin, begin + size) of the group, standing where `in_buffer` says.
  Group part(std::size_t begin, std::size_t size, bool part_in_buffer) const {
    return Group{nodes + begin, buffer + begin, size, part_in_buffer};
  }

  // Brings the nodes back into the array, as they stand.
  void bring_home() {
    if (in_buffer)
      std::memcpy(static_cast<void*>(nodes), buffer, n * sizeof(LinkNode));
    in_buffer = false;
  }
};

// Orders groups of nodes whose keys agree up to some byte: an MSD (most
// significant digit first) radix sort.  A group is moved by its first byte
// that differs from the array into the buffer or back, and each part goes
// on from where it landed, so that nothing is copied back but the small
// groups that end in the buffer.
class Ordering {
 public:
  Ordering(const char* text, const LinkRecord* records) : text_(text), records_(records) {}

  // Orders `group` on the keys' bytes from `byte` on, then on title bytes
  // from `depth` + kKeyBytes on where the keys tie, then in reading order.
  // The group ends in order in the array.
  void sort(Group group, unsigned byte, std::size_t depth);

 private:
  bool sort_on_key(Group group, unsigned byte, std::size_t depth);
  bool sort_small(Group group, std::size_t depth);
  void sort_parts(const Group& group, unsigned b, const DigitCounts& counts, std::size_t depth);
  void settle_ties(const Group& group, std::size_t depth);
  void key_again(const Group& group, std::size_t depth);

  const char* text_;
  const LinkRecord* records_;
};

void Ordering::sort(Group group, unsigned byte, std::size_t depth) {
  // Keys that all tie on titles that go on are read again further on, here
  // rather than in a call of its own, however long the titles that tie.
  while (!sort_on_key(group, byte, depth)) {
    group.in_buffer = false;
    depth += kKeyBytes;
    byte = 0;
    key_again(group, depth);
  }
}

// Orders `group` as sort() does, but where all its keys tie and its titles
// go on past them, brings it into the array, keyed as it was, and returns
// false.  Inlined into sort(), which calls it once for each group.
COBWEAVE_ALWAYS_INLINE bool Ordering::sort_on_key(Group group, unsigned byte, std::size_t depth) {
  if (group.n > kMostForInsertion) {
    DigitCounts counts;
    const unsigned b = count_first_difference(group.now(), group.n, byte, counts);
    if (b < kKeyBytes) {
      sort_parts(group, b, counts, depth);
      return true;
    }
    // Equal keys: equal titles, unless they go on.
    group.bring_home();
    if (goes_past_key(group.nodes[0]))
      return false;
    order_ties(group.nodes, group.buffer, group.n);
    return true;
  }
  if (group.n < 2) {
    group.bring_home();
    return true;
  }
  return sort_small(group, depth);
}

// sort_on_key for a group small enough to be sorted by insertion.
bool Ordering::sort_small(Group group, std::size_t depth) {
  LinkNode* const from = group.now();
  insertion_sort(from, from + group.n, before);
  group.bring_home();
  if (same_key(group.nodes[0], group.nodes[group.n - 1]) && goes_past_key(group.nodes[0]))
    return false;
  settle_ties(group, depth);
  return true;
}

// Moves `group` by its key byte `b`, which `counts` counts, and orders each
// part where it lands.
void Ordering::sort_parts(const Group& group, unsigned b, const DigitCounts& counts,
                          std::size_t depth) {
  move_by_digit(group.now(), group.other(), group.n, counts,
                [b](const LinkNode& node) { return key_byte(node.key, b); });
  std::size_t begin = 0;
  for (unsigned v = counts.low; v <= counts.high; ++v) {
    const std::size_t size = counts.count[v];
    if (size == 0)
      continue;
    Group part = group.part(begin, size, !group.in_buffer);
    if (!ends_title(v)) {
      sort(part, b + 1, depth);
    } else {
      // Titles that end here are equal.
      part.bring_home();
      order_ties(part.nodes, part.buffer, size);
    }
    begin += size;
  }
}

// After `group` is sorted in the array by before(): runs of keys that tie
// and go on past them are ordered further on.
void Ordering::settle_ties(const Group& group, std::size_t depth) {
  LinkNode* const nodes = group.nodes;
  for (std::size_t i = 0; i < group.n;) {
    std::size_t j = i + 1;
    while (j < group.n && same_key(nodes[j], nodes[i]))
      ++j;
    if (j - i >= 2 && goes_past_key(nodes[i]))
      sort(group.part(i, j - i, false), kKeyBytes, depth);
    i = j;
  }
}

// Keys the nodes of `group`, which stand in the array, on their titles'
// sixteen bytes from `depth` on.  Their titles went on past `depth` when
// they were keyed last, so `depth` lies within their text: for a node in
// the file, within its size, which never changes; for a record, before the
// NUL byte that follows its text, which nothing rewrites.
void Ordering::key_again(const Group& group, std::size_t depth) {
  LinkNode* const nodes = group.nodes;
  for (std::size_t i = 0; i < group.n; ++i) {
    if (i + kAhead < group.n) {
      const LinkNode& ahead = nodes[i + kAhead];
      if (ahead.in_file())
        prefetch(text_ + ahead.place + depth);
      else
        prefetch(&records_[ahead.place]);
    }
    LinkNode& node = nodes[i];
    node.key = node.in_file() ? plain_title_key(text_ + node.place + depth, node.title_size - depth)
                              : ended_title_key(records_[node.place].title + depth);
  }
}

}  // namespace

void order_parts(LinkNode* nodes, const PairParts& parts, const char* text,
                 const LinkRecord* records) {
  std::unique_ptr<LinkNode[]> buffer = std::make_unique_for_overwrite<LinkNode[]>(parts.largest);
  Ordering ordering(text, records);
  std::size_t begin = 0;
  for (std::size_t p = 0; p < kPairs; ++p) {
    const std::size_t end = parts.ends[p];
    const std::size_t size = end - begin;
    if (size >= 2) {
      if (ends_title(p >> 8) || ends_title(p & 0xFF))
        order_ties(nodes + begin, buffer.get(), size);
      else
        ordering.sort(Group{nodes + begin, buffer.get(), size, false}, 2, 0);
    }
    begin = end;
  }
}
