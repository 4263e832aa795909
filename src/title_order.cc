#include "title_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "compiler.h"
#include "link_list.h"
#include "prefetch.h"

namespace {

// The smallest page size of any system we run on.
constexpr std::uintptr_t kPageSize = 4096;

constexpr std::uint64_t kOnes = 0x0101010101010101u;

std::uint64_t byte_reversed(std::uint64_t w) {
  w = (w & 0x00000000FFFFFFFFu) << 32 | w >> 32;
  w = (w & 0x0000FFFF0000FFFFu) << 16 | (w >> 16 & 0x0000FFFF0000FFFFu);
  return (w & 0x00FF00FF00FF00FFu) << 8 | (w >> 8 & 0x00FF00FF00FF00FFu);
}

// 0x80 in each byte of `word` that is zero, and maybe in bytes above the
// lowest such, where the borrow from it runs on.
std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - kOnes) & ~word & (kOnes * 0x80);
}

// The first eight title bytes from `text` on, as compare_titles reads them
// (small letters folded to capitals, a CR read as the line feed it stands
// for), the first in the highest bits, so that comparing the numbers
// compares the bytes.  Places past the end of the title hold zeros, which
// sort before every byte a title can hold.  The bytes are gathered as they
// are, in one read where they lie within one memory page (even past the end
// of the title's allocation), and folded all at once.
COBWEAVE_READS_WHOLE_BLOCKS
std::uint64_t folded_bytes(const char* text) {
  std::uint64_t bytes;
  if ((reinterpret_cast<std::uintptr_t>(text) & (kPageSize - 1)) <= kPageSize - 8) {
    // The first NUL, LF or CR ends the title: a NUL before itself, the
    // others as a line feed after themselves.  With the first byte lowest,
    // the lowest byte flagged is the first of them.
    std::uint64_t first_low;
    std::memcpy(&first_low, text, 8);
    if constexpr (std::endian::native == std::endian::big)
      first_low = byte_reversed(first_low);
    bytes = byte_reversed(first_low);
    const std::uint64_t nul = zero_bytes(first_low);
    const std::uint64_t ends = nul | zero_bytes(first_low ^ (kOnes * '\n')) |
                               zero_bytes(first_low ^ (kOnes * '\r'));
    if (ends != 0) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(ends)) / 8;
      bytes = at == 0 ? 0 : bytes & ~std::uint64_t{0} << (64 - 8 * at);
      if ((nul >> (8 * at) & 0x80) == 0)
        bytes |= std::uint64_t{'\n'} << (56 - 8 * at);
    }
  } else {
    std::size_t i = 0;
    unsigned c = 0;
    bytes = 0;
    while (i < 8) {
      c = static_cast<unsigned char>(text[i]);
      // NUL, LF and CR are the bytes up to 13 in the mask.
      if (c <= '\r' && (0x2401u >> c & 1) != 0)
        break;
      bytes = bytes << 8 | c;
      ++i;
    }
    if (i < 8 && c != '\0') {
      bytes = bytes << 8 | '\n';
      ++i;
    }
    bytes = i == 0 ? 0 : bytes << (8 * (8 - i));
  }
  // 0x80 in each byte that is a small letter: bytes from 0x80 up are kept
  // apart, the others shifted so that 'a'..'z' alone reach 0x80 when 0x1F
  // below them is added and not when 0x05 above them is.
  const std::uint64_t low7 = bytes & (kOnes * 0x7F);
  const std::uint64_t small =
      (low7 + kOnes * (0x80 - 'a')) & ~(low7 + kOnes * (0x80 - 'z' - 1)) & ~bytes &
      (kOnes * 0x80);
  return bytes - (small >> 2);
}

// True when a title goes on past a byte of its folded_bytes: the byte is
// neither a zero past its end nor the line feed that ends it.
bool goes_on(std::uint64_t byte) { return byte != 0 && byte != '\n'; }

// What the ordering knows of one record: eight folded bytes of its title
// and the record's number in reading order.  All records start keyed on
// their first eight bytes; a group of them that ties on all eight and goes
// on is keyed again on the next eight.  Twelve bytes, kept as 32-bit halves
// so that an array of them packs without padding.
struct TitleKey {
  std::uint32_t high;    // title bytes 0 to 3 of the eight
  std::uint32_t low;     // title bytes 4 to 7
  std::uint32_t record;  // in reading order

  std::uint64_t bytes() const { return std::uint64_t{high} << 32 | low; }
  void set_bytes(std::uint64_t bytes) {
    high = static_cast<std::uint32_t>(bytes >> 32);
    low = static_cast<std::uint32_t>(bytes);
  }
  unsigned byte(unsigned i) const { return bytes() >> (56 - 8 * i) & 0xFF; }
};
static_assert(sizeof(TitleKey) == 12);

// Groups this small are sorted by insertion rather than by a pass per byte.
constexpr std::size_t kMostForInsertion = 32;

// The most keys that are spread through the buffer, 192 KiB of them.
constexpr std::size_t kBufferKeys = kSortBufferRecords;

// How far ahead of its turn a record or title is asked for where they are
// visited out of memory order.
constexpr std::size_t kAhead = 32;

// Keys [begin, end) that hold their titles from `depth` on and agree on
// their bytes before `byte`.  `byte` 8 means that they agree on all eight
// and go on, and are to be keyed again.
struct Group {
  std::size_t begin;
  std::size_t end;
  std::size_t depth;
  unsigned byte;
};

// What is known after counting a group's keys by one byte.
struct ByteCount {
  std::uint32_t count[256];
  unsigned low;    // the least byte met
  unsigned high;   // the greatest
  bool differ;     // the keys differ somewhere after the byte
  unsigned first;  // the first byte at which they differ, when they do
};

ByteCount count_byte(const TitleKey* keys, std::size_t n, unsigned byte) {
  ByteCount c;
  std::fill(std::begin(c.count), std::end(c.count), 0u);
  c.low = 255;
  c.high = 0;
  const std::uint64_t first = keys[0].bytes();
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned b = keys[i].byte(byte);
    ++c.count[b];
    c.low = std::min(c.low, b);
    c.high = std::max(c.high, b);
    differ |= keys[i].bytes() ^ first;
  }
  c.differ = differ != 0;
  c.first = c.differ ? static_cast<unsigned>(std::countl_zero(differ)) / 8 : 8;
  return c;
}

// Moves `keys` so that they stand grouped by their byte `byte`, in
// ascending order: starts[v] is where the keys with byte v start,
// starts[256] the end.  Only the keys are read, so the groups come out with
// the sizes counted for them, whatever happens to the titles meanwhile.
// The order within a group is not kept.
void spread_in_place(TitleKey* keys, const std::uint32_t (&starts)[257], unsigned byte) {
  std::uint32_t next[256];
  std::copy(starts, starts + 256, next);
  for (unsigned v = 0; v < 256; ++v) {
    while (next[v] < starts[v + 1]) {
      TitleKey moving = keys[next[v]];
      unsigned to = moving.byte(byte);
      while (to != v) {
        std::swap(moving, keys[next[to]++]);
        to = moving.byte(byte);
      }
      keys[next[v]++] = moving;
    }
  }
}

// Puts keys with equal titles in reading order.
void order_ties(TitleKey* begin, TitleKey* end) {
  std::sort(begin, end, [](const TitleKey& a, const TitleKey& b) { return a.record < b.record; });
}

// True when key `a` sorts before `b`: by their bytes, then by reading
// order.  Keys that tie and go on are ordered further afterwards.
bool before(const TitleKey& a, const TitleKey& b) {
  if (a.bytes() != b.bytes())
    return a.bytes() < b.bytes();
  return a.record < b.record;
}

// Sorts [begin, end) by before().
void insertion_sort(TitleKey* begin, TitleKey* end) {
  for (TitleKey* i = begin + 1; i < end; ++i) {
    if (!before(*i, i[-1]))
      continue;
    const TitleKey moving = *i;
    TitleKey* j = i;
    do {
      *j = j[-1];
      --j;
    } while (j != begin && before(moving, j[-1]));
    *j = moving;
  }
}

// While the list is ordered, the `record` member of each place is free:
// it is written only once the order is known.  Where it is eight bytes
// wide, place i holds there its record's title bytes 8 to 15, folded as a
// key holds them, read in the same pass over the titles as bytes 0 to 7.
// Keying the many titles that tie on their first eight bytes again then
// reads one word of the ordering's own instead of a record and its title,
// two misses of the cache, and none of the link file's bytes twice.
constexpr bool kSecondWordsInPlaces = sizeof(LinkRecord*) >= sizeof(std::uint64_t);

void set_second_word(LinkNode& place, std::uint64_t bytes) {
  std::memcpy(&place.record, &bytes, sizeof bytes);
}

std::uint64_t second_word(const LinkNode& place) {
  std::uint64_t bytes;
  std::memcpy(&bytes, &place.record, sizeof bytes);
  return bytes;
}

// Orders the keys of one list.
class Ordering {
 public:
  Ordering(StableArray<LinkRecord>& records, StableArray<LinkNode>& places, TitleKey* keys)
      : records_(records), places_(places), keys_(keys) {}

  // Orders the keys of each of `groups`, which hold their titles' first
  // eight bytes.
  void order(std::vector<Group> groups);

 private:
  struct Run {
    std::size_t begin;
    std::size_t end;
  };

  const char* title(const TitleKey& key) { return records_[key.record].title; }
  void key_again(TitleKey* keys, std::size_t n, std::size_t depth);
  void key_again(TitleKey* keys, const std::vector<Run>& runs, std::size_t depth);
  void order_in_buffer(std::size_t begin, std::size_t end, std::size_t depth, unsigned byte);
  void sort_run(TitleKey* home, Run run, unsigned byte);

  // True when keying on the eight bytes from `depth` on reads the second
  // words rather than the titles.
  static bool keyed_from_places(std::size_t depth) { return kSecondWordsInPlaces && depth == 8; }

  StableArray<LinkRecord>& records_;
  StableArray<LinkNode>& places_;  // second words, by record number
  TitleKey* keys_;
  std::vector<TitleKey> buffer_;
  std::vector<Run> runs_;      // to sort on the current eight bytes
  std::vector<Run> tied_;      // that tie on them and go on
  std::vector<std::uint32_t> keyed_;   // places of the keys being keyed again
  std::vector<const char*> titles_;    // of the same
};

// Keys `n` keys on their titles' eight bytes from `depth` on.  Their titles
// went on past `depth` when they were read last, so `depth` lies within
// their text, and a read from there stops at the latest at the NUL byte
// that follows the text, which nothing rewrites.
void Ordering::key_again(TitleKey* keys, std::size_t n, std::size_t depth) {
  if (keyed_from_places(depth)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n)
        prefetch(&places_[keys[i + kAhead].record]);
      keys[i].set_bytes(second_word(places_[keys[i].record]));
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n)
      prefetch(&records_[keys[i + 2 * kAhead].record]);
    if (i + kAhead < n)
      prefetch(title(keys[i + kAhead]) + depth);
    keys[i].set_bytes(folded_bytes(title(keys[i]) + depth));
  }
}

// The same for the keys of `runs`, all in one go, so that asking for their
// records and titles ahead spans the runs, which are mostly short.  The
// records are read first and the titles then, so that each pass asks for
// one thing ahead rather than for a title behind a record.
void Ordering::key_again(TitleKey* keys, const std::vector<Run>& runs, std::size_t depth) {
  keyed_.clear();
  for (const Run& run : runs) {
    for (std::size_t i = run.begin; i < run.end; ++i)
      keyed_.push_back(static_cast<std::uint32_t>(i));
  }
  const std::size_t n = keyed_.size();
  if (keyed_from_places(depth)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n)
        prefetch(&places_[keys[keyed_[i + kAhead]].record]);
      TitleKey& key = keys[keyed_[i]];
      key.set_bytes(second_word(places_[key.record]));
    }
    return;
  }
  titles_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n)
      prefetch(&records_[keys[keyed_[i + kAhead]].record]);
    titles_[i] = title(keys[keyed_[i]]) + depth;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n)
      prefetch(titles_[i + kAhead]);
    keys[keyed_[i]].set_bytes(folded_bytes(titles_[i]));
  }
}

// Sorts `run` of the keys at `home`, which agree on their bytes before
// `byte`, by their eight bytes and, where titles end within them, by
// reading order; the runs of keys that tie on all eight and go on are added
// to tied_.  Small runs are sorted by insertion, others by one pass for each
// byte from the last on, between home and the buffer, which keeps the order
// of keys that agree on the byte; bytes that all the keys share are passed
// over.
void Ordering::sort_run(TitleKey* home, Run run, unsigned byte) {
  TitleKey* const keys = home + run.begin;
  const std::size_t n = run.end - run.begin;
  const bool small = n <= kMostForInsertion;
  if (small) {
    insertion_sort(keys, keys + n);
  } else {
    std::uint32_t count[8][256];
    for (unsigned b = byte; b < 8; ++b)
      std::fill(std::begin(count[b]), std::end(count[b]), 0u);
    for (std::size_t i = 0; i < n; ++i) {
      for (unsigned b = byte; b < 8; ++b)
        ++count[b][keys[i].byte(b)];
    }
    TitleKey* from = keys;
    TitleKey* to = buffer_.data();
    for (unsigned b = 8; b-- > byte;) {
      if (count[b][from[0].byte(b)] == n)
        continue;
      std::uint32_t place[256];
      std::uint32_t sum = 0;
      for (unsigned v = 0; v < 256; ++v) {
        place[v] = sum;
        sum += count[b][v];
      }
      for (std::size_t i = 0; i < n; ++i)
        to[place[from[i].byte(b)]++] = from[i];
      std::swap(from, to);
    }
    if (from != keys)
      std::copy(from, from + n, keys);
  }
  for (std::size_t tie = 0, i = 1; i <= n; ++i) {
    if (i < n && keys[i].bytes() == keys[tie].bytes())
      continue;
    if (i - tie >= 2) {
      if (goes_on(keys[tie].bytes() & 0xFF))
        tied_.push_back({run.begin + tie, run.begin + i});
      else if (!small)
        order_ties(keys + tie, keys + i);
    }
    tie = i;
  }
}

// Orders keys [begin, end), at most kBufferKeys of them, which hold their
// titles from `depth` on and agree on their bytes before `byte`, in
// rounds: each sorts the runs of keys still tied, on their eight bytes, and
// keys the runs that tie on all eight and go on again on the next eight,
// all at once.
void Ordering::order_in_buffer(std::size_t begin, std::size_t end, std::size_t depth,
                               unsigned byte) {
  if (buffer_.size() < end - begin)
    buffer_.resize(std::min(std::max(end - begin, buffer_.size() * 2), kBufferKeys));
  TitleKey* const home = keys_ + begin;
  runs_.assign(1, Run{0, end - begin});
  for (;;) {
    tied_.clear();
    for (const Run& run : runs_)
      sort_run(home, run, byte);
    if (tied_.empty())
      return;
    depth += 8;
    byte = 0;
    key_again(home, tied_, depth);
    std::swap(runs_, tied_);
  }
}
// Groups that fit go through the buffer; larger ones are spread in place
// by their next byte until their parts fit.
void Ordering::order(std::vector<Group> large) {
  while (!large.empty()) {
    Group g = large.back();
    large.pop_back();
    const std::size_t n = g.end - g.begin;
    TitleKey* const keys = keys_ + g.begin;
    if (g.byte == 8) {
      g.depth += 8;
      g.byte = 0;
      key_again(keys, n, g.depth);
    }
    if (n <= kBufferKeys) {
      order_in_buffer(g.begin, g.end, g.depth, g.byte);
      continue;
    }
    const ByteCount c = count_byte(keys, n, g.byte);
    if (c.low == c.high) {
      if (c.differ)
        large.push_back({g.begin, g.end, g.depth, c.first});
      else if (goes_on(keys[0].bytes() & 0xFF))
        large.push_back({g.begin, g.end, g.depth, 8});
      else
        order_ties(keys, keys + n);
      continue;
    }
    std::uint32_t starts[257];
    std::uint32_t sum = 0;
    for (unsigned v = 0; v < 256; ++v) {
      starts[v] = sum;
      sum += c.count[v];
    }
    starts[256] = sum;
    spread_in_place(keys, starts, g.byte);
    for (unsigned v = c.low; v <= c.high; ++v) {
      const std::size_t v_begin = g.begin + starts[v];
      const std::size_t v_end = g.begin + starts[v + 1];
      if (v_end - v_begin < 2)
        continue;
      if (goes_on(v))
        large.push_back({v_begin, v_end, g.depth, g.byte + 1});
      else
        order_ties(keys_ + v_begin, keys_ + v_end);
    }
  }
}

// Keys each record on its title's first eight bytes, in reading order,
// and, where pointers are wide enough, puts its bytes 8 to 15 in its place.
template <typename Put>
void key_records(StableArray<LinkRecord>& records, StableArray<LinkNode>& places,
                 std::size_t n, Put put) {
  for (std::size_t i = 0; i < n; ++i) {
    const char* const title = records[i].title;
    const std::uint64_t first = folded_bytes(title);
    TitleKey key;
    key.set_bytes(first);
    key.record = static_cast<std::uint32_t>(i);
    put(key);
    // Bytes 8 on are read only where the first eight showed the title to
    // go on, so the read starts within its text.
    if constexpr (kSecondWordsInPlaces)
      set_second_word(places[i], goes_on(first & 0xFF) ? folded_bytes(title + 8) : 0);
  }
}

// Puts the keys of the `n` records into `keys`, grouped by their first two
// bytes as `left` counted them, in ascending order and in reading order
// within each group, and returns the groups still to be ordered.  `left` is
// used up.  Should a title's first two bytes no longer be those counted,
// the keys are all put in, in no particular order, and returned as one
// group.
std::vector<Group> key_into_pairs(StableArray<LinkRecord>& records, StableArray<LinkNode>& places,
                                  std::size_t n, std::uint32_t* left, TitleKey* keys) {
  constexpr std::size_t kPairs = TitleTally::kPairs;
  // ends[p] is where the keys of pair p end; it is written only for pairs
  // that titles begin with.
  const TitleTally::Counts ends = TitleTally::zeroed_counts();
  std::uint32_t sum = 0;
  for (std::size_t p = 0; p < kPairs; ++p) {
    if (left[p] != 0) {
      sum += left[p];
      ends[p] = sum;
    }
  }
  std::vector<TitleKey> strays;
  key_records(records, places, n, [&](const TitleKey& key) {
    const std::uint32_t p = static_cast<std::uint32_t>(key.bytes() >> 48);
    if (left[p] == 0) {
      strays.push_back(key);
      return;
    }
    keys[ends[p] - left[p]--] = key;
  });
  std::vector<Group> groups;
  if (!strays.empty()) {
    // The keys not yet placed fill the places left over, of which there
    // are as many, since as many titles were counted as there are records.
    std::size_t next = 0;
    for (std::size_t p = 0; p < kPairs; ++p) {
      for (; left[p] != 0 && next < strays.size(); --left[p])
        keys[ends[p] - left[p]] = strays[next++];
    }
    groups.push_back({0, n, 0, 0});
    return groups;
  }
  std::uint32_t begin = 0;
  for (std::size_t p = 0; p < kPairs; ++p) {
    const std::uint32_t end = ends[p];
    if (end == 0)
      continue;
    // Titles that end within the two bytes are equal, and already in
    // reading order.
    if (end - begin >= 2 && goes_on(p >> 8) && goes_on(p & 0xFF))
      groups.push_back({begin, end, 0, 2});
    begin = end;
  }
  return groups;
}

}  // namespace

void TitleTally::Free::operator()(std::uint32_t* counts) const { std::free(counts); }

TitleTally::Counts TitleTally::zeroed_counts() {
  Counts counts(static_cast<std::uint32_t*>(std::calloc(kPairs, sizeof(std::uint32_t))));
  if (!counts)
    throw std::bad_alloc();
  return counts;
}

void order_by_title(StableArray<LinkRecord>& records, StableArray<LinkNode>& places,
                    TitleTally& tally) {
  const std::size_t n = records.size();
  if (n < 2)
    return;
  if (n > UINT32_MAX)
    throw std::bad_alloc();
  // Every key is written before it is read.
  std::unique_ptr<TitleKey[]> keys = std::make_unique_for_overwrite<TitleKey[]>(n);
  std::vector<Group> groups;
  if (tally.total() == n && tally.counts() != nullptr) {
    groups = key_into_pairs(records, places, n, tally.counts(), keys.get());
  } else {
    std::size_t next = 0;
    key_records(records, places, n, [&](const TitleKey& key) { keys[next++] = key; });
    groups.push_back({0, n, 0, 0});
  }
  tally.clear();
  Ordering(records, places, keys.get()).order(std::move(groups));
  for (std::size_t j = 0; j < n; ++j)
    places[j].record = &records[keys[j].record];
}
