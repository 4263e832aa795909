#include "link_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "messages.h"
#include "prefetch.h"

LinkList link_list{nullptr, nullptr};
LinkStorage link_storage;

namespace {

// A field is kept as the line it was read from, its text cut at its first
// NUL byte as NUL-ended text handling sees it; a line cut so has no line
// feed left.  Lines are read straight into the fields, which stay in the
// reader's frame, so that nothing is copied on the way to the record.
bool is_empty(const TextLine& field) { return field.text.empty() && !field.line_feed; }
bool is_lone_line_feed(const TextLine& field) { return field.text.empty() && field.line_feed; }

void cut_at_nul(TextLine& line) {
  line.text = line.text.substr(0, line.text.find('\0'));
  line.line_feed = false;
  line.holds_nul = false;
}

// Reads one field of an entry: one line unless the file has ended, then
// further lines for as long as the field holds a lone line feed.  A read
// that meets the end of the file leaves the field as it was.
inline void read_field(LineReader& in, TextLine& field) {
  field = TextLine{};
  if (!in.eof() && in.read_text_line(field) && field.holds_nul)
    cut_at_nul(field);
  while (is_lone_line_feed(field) && !in.eof()) {
    if (in.read_text_line(field) && field.holds_nul)
      cut_at_nul(field);
  }
}

// A NUL-ended copy of the field, in the list's storage.
const char* copy_field(const TextLine& field) {
  const std::size_t n = field.text.size();
  char* copy = static_cast<char*>(link_storage.texts.allocate(n + 2, 1));
  if (n > 0)
    std::memcpy(copy, field.text.data(), n);
  copy[n] = '\n';
  copy[n + field.line_feed] = '\0';
  return copy;
}

// The field as kept in a record: where it stands in the file's text, or a
// copy.  Called before the next line is read, which may reuse the line's
// storage.
inline const char* keep_field(const TextLine& field) {
  return field.in_source ? field.text.data() : copy_field(field);
}

void attach_record(const char* title, const char* url, const char* description) {
  LinkRecord* record = link_storage.records.push_back(LinkRecord{title, url, description});
  LinkNode* node = link_storage.nodes.push_back(LinkNode{nullptr, nullptr});
  link_list.tail->record = record;
  link_list.tail->next = node;
  link_list.tail = node;
}

unsigned fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20u : c; }

}  // namespace

void reset_link_list() {
  link_storage.source = LinkFileBytes();
  link_storage.texts.clear();
  link_storage.records.clear();
  link_storage.nodes.clear();
  LinkNode* node = link_storage.nodes.push_back(LinkNode{nullptr, nullptr});
  link_list.head = link_list.tail = node;
}

void append_link(std::string_view title, std::string_view url,
                 std::string_view description) {
  const char* t = link_storage.texts.copy_text(title);
  const char* u = link_storage.texts.copy_text(url);
  const char* d = link_storage.texts.copy_text(description);
  attach_record(t, u, d);
}

void read_link_file(LineReader& in) {
  try {
    reset_link_list();
    while (!in.eof()) {
      // Only the title decides whether the entry is kept, and it is known
      // before the other two lines are read.
      TextLine field;
      read_field(in, field);
      bool keep = !is_empty(field) && !is_lone_line_feed(field);
      const char* title = keep ? keep_field(field) : nullptr;
      read_field(in, field);
      const char* url = keep ? keep_field(field) : nullptr;
      read_field(in, field);
      if (keep)
        attach_record(title, url, keep_field(field));
    }
    link_storage.source = in.take_bytes();
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
  link_storage.texts.trim();
  link_storage.records.trim();
  link_storage.nodes.trim();
  if (in.failed())
    fail("Cannot read input file %s.\n", in.name().c_str());
  report("Read in file.\n");
  in.close();
}

namespace {

// A title byte as ordering sees it: small letters folded to capitals, and a
// CR read as the line feed that it stands for.
unsigned order_byte(unsigned char c) { return c == '\r' ? '\n' : fold(c); }

// True for the bytes that end a title: a NUL before itself, a CR or LF
// (both read as a line feed) after itself.
bool ends_title(unsigned char c) { return c == '\0' || c == '\n' || c == '\r'; }

}  // namespace

int compare_titles(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    unsigned x = order_byte(*p);
    unsigned y = order_byte(*q);
    if (x != y)
      return static_cast<int>(x) - static_cast<int>(y);
    if (x == '\0' || x == '\n')
      return 0;
  }
}

namespace {

// Up to `count` (1 to 8) title bytes from `text` on, as order_byte reads
// them, the first in the highest of the low 8 * `count` bits, so that
// comparing the numbers compares the bytes.  Places past the end of the
// title hold zeros, which sort before every byte a title can hold; no byte
// past the end is read.  The bytes are gathered as they are and folded all
// at once.
std::uint64_t folded_bytes(const char* text, std::size_t count) {
  std::uint64_t bytes = 0;
  std::size_t i = 0;
  unsigned c = 0;
  while (i < count) {
    c = static_cast<unsigned char>(text[i]);
    // NUL, LF and CR are the bytes up to 13 in the mask.
    if (c <= '\r' && (0x2401u >> c & 1) != 0)
      break;
    bytes = bytes << 8 | c;
    ++i;
  }
  if (i < count && c != '\0') {
    bytes = bytes << 8 | '\n';
    ++i;
  }
  // 0x80 in each byte that is a small letter: bytes from 0x80 up are kept
  // apart, the others shifted so that 'a'..'z' alone reach 0x80 when 0x1F
  // below them is added and not when 0x05 above them is.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t low7 = bytes & (kOnes * 0x7F);
  const std::uint64_t small =
      (low7 + kOnes * (0x80 - 'a')) & ~(low7 + kOnes * (0x80 - 'z' - 1)) & ~bytes &
      (kOnes * 0x80);
  bytes -= small >> 2;
  return i == 0 ? 0 : bytes << (8 * (count - i));
}

// True when a title goes on past a byte of its folded_bytes: the byte is
// neither a zero past its end nor the line feed that ends it.
bool goes_on(std::uint64_t byte) { return byte != 0 && byte != '\n'; }

// While the list is ordered, place j in the list is described by two
// things: node j's record, and slot j of an array of these, which holds that
// record's title, or while a large range is sorted, its key or a record
// that is on its way to node j.  Eight bytes a record; with the titles at
// hand in list order, ordering a bucket reads its titles but not its
// records.
union Slot {
  const char* title;
  std::uint64_t key;
  LinkRecord* record;
};

// Where ordering reads and writes place j's record.
LinkRecord*& record_at(std::size_t j) { return link_storage.nodes[j].record; }

// How far ahead of its turn a title, or a record, is asked for where they
// are visited out of memory order.
constexpr std::size_t kAhead = 32;

// One place of a range in the scratch array: eight title bytes at a time,
// so that each round of ordering goes eight bytes on, and the place in the
// range that they come from, whose slot holds the title while the range is
// sorted.  Sixteen bytes, so that spreading them moves little.
struct ScratchEntry {
  std::uint64_t text;   // folded_bytes of the next eight title bytes
  std::uint32_t place;  // within the range
};

// What ordering a range in scratch needs, made once for the whole list so
// that no range allocates: the entries, a second array that groups of them
// are spread into and back from, and the groups still to be sorted.
struct SortScratch {
  struct Group {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;  // where the entries' text starts in their titles
    unsigned byte;      // the byte of the text that the group is spread by
    unsigned side;      // 0 when the group stands in `entries`, 1 in `spread`
  };
  std::vector<ScratchEntry> entries;
  std::vector<ScratchEntry> spread;
  std::vector<Group> groups;
};

// The most places a range can have to be ordered in scratch: two arrays of
// 256 KiB, which with the bucket table below come to 768 KiB.
constexpr std::size_t kScratchEntries = kSortScratchRecords;
static_assert(kScratchEntries * sizeof(ScratchEntry) <= std::size_t{256} << 10);

// Groups this small are sorted by insertion rather than spread by a byte.
constexpr std::size_t kMostForInsertion = 32;

// True when entry `a` sorts before `b`, both holding the text from `depth`
// on, of the range whose slots are `slots`: by text, and where that ties
// and the titles go on, by the titles from `depth` + 8 on.
bool entry_before(const ScratchEntry& a, const ScratchEntry& b, std::size_t depth,
                  const Slot* slots) {
  if (a.text != b.text)
    return a.text < b.text;
  return goes_on(a.text & 0xFF) &&
         compare_titles(slots[a.place].title + depth + 8, slots[b.place].title + depth + 8) < 0;
}

// Sorts [begin, end) by title, keeping the order of equal titles.
void insertion_sort(ScratchEntry* begin, ScratchEntry* end, std::size_t depth,
                    const Slot* slots) {
  for (ScratchEntry* i = begin + 1; i < end; ++i) {
    if (!entry_before(*i, i[-1], depth, slots))
      continue;
    ScratchEntry moving = *i;
    ScratchEntry* j = i;
    do {
      *j = j[-1];
      --j;
    } while (j != begin && entry_before(moving, j[-1], depth, slots));
    *j = moving;
  }
}

// Sorts scratch entries [0, n), which stand in list order and hold the text
// from `depth` on, of the range whose slots are `slots`, by title, keeping
// the order of equal titles.  A group of
// entries that agree on the bytes so far is spread by its next byte into the
// other array, which keeps the order within each byte; groups whose titles
// have ended are done, small ones are sorted by insertion, and a group that
// agrees on all eight bytes is keyed again on the next eight.  Groups that
// are done in `spread` go back to `entries`.
void sort_entries(std::size_t n, std::size_t depth, const Slot* slots, SortScratch& scratch) {
  ScratchEntry* const sides[2] = {scratch.entries.data(), scratch.spread.data()};
  ScratchEntry* const e = sides[0];
  std::vector<SortScratch::Group>& groups = scratch.groups;
  groups.clear();
  groups.push_back({0, n, depth, 0, 0});
  while (!groups.empty()) {
    SortScratch::Group g = groups.back();
    groups.pop_back();
    ScratchEntry* const from = sides[g.side];
    if (g.byte == 8) {
      g.depth += 8;
      g.byte = 0;
      for (std::size_t i = g.begin; i < g.end; ++i)
        from[i].text = folded_bytes(slots[from[i].place].title + g.depth, 8);
    }
    if (g.end - g.begin <= kMostForInsertion) {
      insertion_sort(from + g.begin, from + g.end, g.depth, slots);
      if (g.side == 1)
        std::copy(from + g.begin, from + g.end, e + g.begin);
      continue;
    }
    const unsigned shift = 56 - 8 * g.byte;
    // Titles draw on few byte values, so only the span between the least
    // and the greatest byte met is walked.
    std::uint32_t count[256] = {};
    unsigned low = 255, high = 0;
    const std::uint64_t first_text = from[g.begin].text;
    std::uint64_t differ = 0;
    for (std::size_t i = g.begin; i < g.end; ++i) {
      const unsigned b = from[i].text >> shift & 0xFF;
      ++count[b];
      low = std::min(low, b);
      high = std::max(high, b);
      differ |= from[i].text ^ first_text;
    }
    if (low == high) {
      // The group is spread next by the first byte its texts differ in,
      // or keyed again, or done, when they do not differ at all.  Its
      // titles cannot have ended before a byte they differ in.
      if (differ != 0) {
        groups.push_back(
            {g.begin, g.end, g.depth, static_cast<unsigned>(std::countl_zero(differ)) / 8, g.side});
      } else if (goes_on(first_text & 0xFF)) {
        groups.push_back({g.begin, g.end, g.depth, 8, g.side});
      } else if (g.side == 1) {
        std::copy(from + g.begin, from + g.end, e + g.begin);
      }
      continue;
    }
    std::size_t place[256];
    std::size_t sum = g.begin;
    for (unsigned b = low; b <= high; ++b) {
      place[b] = sum;
      sum += count[b];
    }
    const unsigned to_side = 1 - g.side;
    ScratchEntry* const to = sides[to_side];
    for (std::size_t i = g.begin; i < g.end; ++i)
      to[place[from[i].text >> shift & 0xFF]++] = from[i];
    for (unsigned b = low; b <= high; ++b) {
      const std::size_t b_begin = place[b] - count[b];
      if (count[b] >= 2 && goes_on(b))
        groups.push_back({b_begin, place[b], g.depth, g.byte + 1, to_side});
      else if (to_side == 1)
        std::copy(to + b_begin, to + place[b], e + b_begin);
    }
  }
}

// Orders places [begin, end) of the list, at most kScratchEntries of them,
// which stand in reading order and whose titles agree on the bytes before
// `depth`.  Only their records are left in place; their slots are used up.
void order_in_scratch(Slot* slots, std::size_t begin, std::size_t end, std::size_t depth,
                      SortScratch& scratch) {
  const std::size_t n = end - begin;
  ScratchEntry* e = scratch.entries.data();
  Slot* s = slots + begin;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n)
      prefetch(s[i + kAhead].title + depth);
    e[i] = ScratchEntry{folded_bytes(s[i].title + depth, 8), static_cast<std::uint32_t>(i)};
  }
  sort_entries(n, depth, s, scratch);
  // The slots hand the records over, as the nodes are read and written.
  for (std::size_t i = 0; i < n; ++i)
    s[i].record = record_at(begin + e[i].place);
  for (std::size_t i = 0; i < n; ++i)
    record_at(begin + i) = s[i].record;
}

// How many title bytes from `depth` on the titles of places [begin, end)
// of the list all go on with and agree on, as order_byte reads them.  Gives
// the titles back to the slots, which hold keys, from the records, which
// still stand in their nodes.
std::size_t shared_length(Slot* slots, std::size_t begin, std::size_t end, std::size_t depth) {
  for (std::size_t j = begin; j < end; ++j) {
    if (j + kAhead < end)
      prefetch(record_at(j + kAhead));
    slots[j].title = record_at(j)->title;
  }
  const unsigned char* first = reinterpret_cast<const unsigned char*>(slots[begin].title) + depth;
  std::size_t shared = 0;
  while (!ends_title(first[shared]))
    ++shared;
  // A byte that agrees with one of the first title's is no end of a title
  // either, so no title is read past its end.
  for (std::size_t j = begin + 1; j < end && shared > 0; ++j) {
    if (j + kAhead < end)
      prefetch(slots[j + kAhead].title + depth);
    const unsigned char* title = reinterpret_cast<const unsigned char*>(slots[j].title) + depth;
    std::size_t k = 0;
    while (k < shared && order_byte(title[k]) == order_byte(first[k]))
      ++k;
    shared = k;
  }
  return shared;
}

// Orders places [begin, end) of the list, which stand in reading order and
// whose titles agree on the bytes before `depth`, leaving only their
// records in place.  A range that fits goes to the scratch array.  A larger
// one gets a key in each slot: the next few title bytes, folded, high, and
// the place's number within the range low, so that equal titles keep their
// order.  Once the keys are sorted, each slot takes the record its key
// stands for, then each node takes that record and the slot its title
// again, and a last pass finds the runs of titles that tie on the key's
// bytes and go on.  Those are ordered in the same way on their own, from a
// stack of ranges still to do.
void order_range(Slot* slots, std::size_t begin, std::size_t end, std::size_t depth,
                 SortScratch& scratch) {
  struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
  };
  std::vector<Range> ranges{{begin, end, depth}};
  while (!ranges.empty()) {
    const Range r = ranges.back();
    ranges.pop_back();
    const std::size_t n = r.end - r.begin;
    if (n < 2)
      continue;
    if (n <= kScratchEntries) {
      order_in_scratch(slots, r.begin, r.end, r.depth, scratch);
      continue;
    }
    unsigned place_bits = 1;
    while ((n - 1) >> place_bits != 0)
      ++place_bits;
    const std::size_t text_bytes = (64 - place_bits) / 8;
    const unsigned shift = static_cast<unsigned>(64 - 8 * text_bytes);
    Slot* s = slots + r.begin;
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n)
        prefetch(s[i + kAhead].title + r.depth);
      s[i].key = folded_bytes(s[i].title + r.depth, text_bytes) << shift | i;
      differ |= (s[i].key ^ s[0].key) >> shift;
    }
    if (differ == 0) {
      // All the titles agree on these bytes, and the range stays as it is.
      // When they go on, the range is taken up again where its titles first
      // part, so that a long prefix that all of them share costs one pass
      // rather than one for every few of its bytes.
      if (goes_on(s[0].key >> shift & 0xFF))
        ranges.push_back({r.begin, r.end, r.depth + shared_length(slots, r.begin, r.end, r.depth)});
      continue;
    }
    std::sort(s, s + n, [](const Slot& a, const Slot& b) { return a.key < b.key; });
    const std::uint64_t place_mask = (std::uint64_t{1} << shift) - 1;
    for (std::size_t i = 0; i < n; ++i)
      s[i].record = record_at(r.begin + (s[i].key & place_mask));
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n)
        prefetch(s[i + kAhead].record);
      record_at(r.begin + i) = s[i].record;
      s[i].title = s[i].record->title;
    }
    std::uint64_t run_text = folded_bytes(s[0].title + r.depth, text_bytes);
    std::size_t run = 0;
    for (std::size_t i = 1; i <= n; ++i) {
      std::uint64_t text = 0;
      if (i < n) {
        if (i + kAhead < n)
          prefetch(s[i + kAhead].title + r.depth);
        text = folded_bytes(s[i].title + r.depth, text_bytes);
        if (text == run_text)
          continue;
      }
      if (i - run >= 2 && goes_on(run_text & 0xFF)) {
        if (i - run <= kScratchEntries)
          order_in_scratch(slots, r.begin + run, r.begin + i, r.depth + text_bytes, scratch);
        else
          ranges.push_back({r.begin + run, r.begin + i, r.depth + text_bytes});
      }
      run = i;
      run_text = text;
    }
  }
}

// Large lists are first spread into buckets by the first two title bytes,
// as order_byte reads them, so that each bucket is ordered on its own, most
// of them in scratch and in the cache.
constexpr std::size_t kBucketBytes = 2;
constexpr std::size_t kBuckets = std::size_t{1} << (8 * kBucketBytes);
constexpr std::size_t kFewestForBuckets = 4 * kBuckets;

// The bucket of a title: its first two bytes, zeros past its end.
std::size_t bucket_of(const char* title) {
  const unsigned char first = static_cast<unsigned char>(title[0]);
  if (ends_title(first))
    return std::size_t{order_byte(first)} << 8;
  return std::size_t{fold(first)} << 8 | order_byte(static_cast<unsigned char>(title[1]));
}

// True when the titles in a bucket end within its two bytes, and so are all
// equal.
bool bucket_ended(std::size_t bucket) { return !goes_on(bucket & 0xFF); }

// Spreads the records, in reading order within each bucket, over the list's
// places and orders each bucket.
void order_in_buckets(Slot* slots, std::size_t n, SortScratch& scratch) {
  // first[b] counts bucket b, then marks its end, and once the records
  // are spread, from last to first, its start.
  std::vector<std::uint32_t> first(kBuckets + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    ++first[bucket_of(link_storage.records[i].title)];
  std::uint32_t sum = 0;
  for (std::size_t b = 0; b <= kBuckets; ++b) {
    sum += first[b];
    first[b] = sum;
  }
  for (std::size_t i = n; i-- > 0;) {
    LinkRecord& record = link_storage.records[i];
    const std::uint32_t place = --first[bucket_of(record.title)];
    slots[place].title = record.title;
    record_at(place) = &record;
  }
  for (std::size_t b = 0; b < kBuckets; ++b) {
    if (!bucket_ended(b))
      order_range(slots, first[b], first[b + 1], kBucketBytes, scratch);
  }
}

}  // namespace

void sort_links() {
  // The order is made from the records as they were read, which stand in
  // link_storage.records in that order, and written into the nodes, which
  // stand in link_storage.nodes in list order.  As nothing else moves
  // records, ordering a list a second time leaves it as it is.
  const std::size_t count = link_storage.records.size();
  if (count < 2)
    return;
  try {
    SortScratch scratch;
    scratch.entries.resize(std::min(count, kScratchEntries));
    scratch.spread.resize(std::min(count, kScratchEntries));
    // Every slot is written before it is read.
    std::unique_ptr<Slot[]> slots = std::make_unique_for_overwrite<Slot[]>(count);
    if (count >= kFewestForBuckets && count <= UINT32_MAX) {
      order_in_buckets(slots.get(), count, scratch);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        LinkRecord& record = link_storage.records[i];
        slots[i].title = record.title;
        record_at(i) = &record;
      }
      order_range(slots.get(), 0, count, 0, scratch);
    }
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
