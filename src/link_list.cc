#include "link_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "prefetch.h"

LinkList link_list{nullptr, nullptr};
LinkStorage link_storage;

namespace {

constexpr std::string_view kLoneLineFeed = "\n";

// A line as NUL-ended text handling sees it: cut at its first NUL byte.
std::string_view visible_text(const TextInput& in, std::string_view line) {
  if (!in.may_hold_nul())
    return line;
  const void* nul = std::memchr(line.data(), '\0', line.size());
  if (nul == nullptr)
    return line;
  return line.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
}

// Reads one field of an entry: one line unless the file has ended, then
// further lines for as long as the field holds a lone line feed.  A read
// that meets the end of the file leaves the field as it was.
std::string_view read_field(TextInput& in) {
  std::string_view text;
  std::string_view line;
  if (!in.eof() && in.read_text_line(line))
    text = visible_text(in, line);
  while (text == kLoneLineFeed && !in.eof()) {
    if (in.read_text_line(line))
      text = visible_text(in, line);
    else
      text = kLoneLineFeed;  // the old view may point into a reused block
  }
  return text;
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

void read_link_file(TextInput& in) {
  try {
    reset_link_list();
    while (!in.eof()) {
      // Only the title decides whether the entry is kept, and it is known
      // before the other two lines are read; each kept line is copied once,
      // straight from the read block into the arena.
      std::string_view title = read_field(in);
      bool keep = !title.empty() && title != kLoneLineFeed;
      const char* title_copy = keep ? link_storage.texts.copy_text(title) : nullptr;
      std::string_view url = read_field(in);
      const char* url_copy = keep ? link_storage.texts.copy_text(url) : nullptr;
      std::string_view description = read_field(in);
      if (keep)
        attach_record(title_copy, url_copy, link_storage.texts.copy_text(description));
    }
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
// past the end is read.
std::uint64_t folded_bytes(const char* text, std::size_t count) {
  std::uint64_t bytes = 0;
  std::size_t i = 0;
  while (i < count) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0')
      break;
    bytes = bytes << 8 | order_byte(c);
    ++i;
    if (c == '\n' || c == '\r')
      break;
  }
  return i == 0 ? 0 : bytes << (8 * (count - i));
}

// True when a title goes on past a byte of its folded_bytes: the byte is
// neither a zero past its end nor the line feed that ends it.
bool goes_on(std::uint64_t byte) { return byte != 0 && byte != '\n'; }

// Ordering works on one 64-bit key per record: the next few title bytes,
// folded, in its high bits, so that comparing keys compares those bytes, and
// the record's number in reading order in its low bits, so that equal titles
// keep their order and the key says which record it stands for.  Sorting
// these touches the titles only where the bytes in the keys are not enough,
// and costs eight bytes a record.
class KeyLayout {
 public:
  // For `count` records, 2 <= count < 2^56, so that a key has room for at
  // least one title byte.
  explicit KeyLayout(std::size_t count) {
    while ((count - 1) >> index_bits_ != 0)
      ++index_bits_;
    text_bytes_ = (64 - index_bits_) / 8;
    text_shift_ = 64 - 8 * text_bytes_;
  }

  std::size_t text_bytes() const { return text_bytes_; }

  // The key for the title bytes from `text` on and `index`.
  std::uint64_t make(const char* text, std::uint64_t index) const {
    return folded_bytes(text, text_bytes_) << text_shift_ | index;
  }

  std::uint64_t index(std::uint64_t key) const {
    return key & ((std::uint64_t{1} << index_bits_) - 1);
  }
  bool same_text(std::uint64_t a, std::uint64_t b) const { return (a ^ b) >> index_bits_ == 0; }
  // True when the title goes on past the key's bytes.
  bool title_goes_on(std::uint64_t key) const { return goes_on(key >> text_shift_ & 0xFF); }

 private:
  unsigned index_bits_ = 0;
  std::size_t text_bytes_ = 0;
  unsigned text_shift_ = 0;
};

const char* title_of(std::uint64_t index) { return link_storage.records[index].title; }

// Keys [begin, end) again on the title bytes from `depth` on.  The records
// lie all over memory by now, so each record, and then its title, is asked
// for some keys ahead of its turn; the asking runs on up to `ahead_end`, past
// `end`, into the runs that are keyed next at the same depth.
void rekey(std::uint64_t* begin, std::uint64_t* end, std::uint64_t* ahead_end,
           std::size_t depth, const KeyLayout& layout) {
  constexpr std::ptrdiff_t kRecordAhead = 32, kTitleAhead = 16;
  const std::ptrdiff_t n = end - begin;
  const std::ptrdiff_t reach = ahead_end - begin;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (i + kRecordAhead < reach)
      prefetch(&link_storage.records[layout.index(begin[i + kRecordAhead])]);
    if (i + kTitleAhead < reach)
      prefetch(title_of(layout.index(begin[i + kTitleAhead])) + depth);
    std::uint64_t index = layout.index(begin[i]);
    begin[i] = layout.make(title_of(index) + depth, index);
  }
}

// Sorts keys [begin, end) unless they all agree: a range that the level
// above left in list order is then in order already.
void sort_range(std::uint64_t* begin, std::uint64_t* end, const KeyLayout& layout) {
  if (!std::all_of(begin, end, [&](std::uint64_t k) { return layout.same_text(k, *begin); }))
    std::sort(begin, end);
}

// Orders keys [begin, end), which agree on the title bytes before `depth`,
// by title, then by place in the list.  Each run of keys that agree on their
// title bytes, and whose titles go on, is keyed again on the following bytes
// and ordered on its own, depth first.  The stack holds one entry per level
// under way, each with the place where its scan for runs goes on; a level
// whose last run is taken leaves the stack first.
void order_keys(std::uint64_t* begin, std::uint64_t* end, std::size_t depth,
                const KeyLayout& layout) {
  struct Level {
    std::uint64_t* next;  // where the scan for runs goes on
    std::uint64_t* end;
    std::size_t depth;
  };
  sort_range(begin, end, layout);
  std::vector<Level> levels{{begin, end, depth}};
  while (!levels.empty()) {
    Level& level = levels.back();
    std::uint64_t* run = level.next;
    if (run == level.end) {
      levels.pop_back();
      continue;
    }
    std::uint64_t* run_end = run + 1;
    while (run_end != level.end && layout.same_text(*run_end, *run))
      ++run_end;
    level.next = run_end;
    if (run_end - run < 2 || !layout.title_goes_on(*run))
      continue;
    std::size_t run_depth = level.depth + layout.text_bytes();
    std::uint64_t* level_end = level.end;
    if (run_end == level_end)
      levels.pop_back();
    rekey(run, run_end, level_end, run_depth, layout);
    sort_range(run, run_end, layout);
    levels.push_back({run, run_end, run_depth});
  }
}

// Large lists are first spread into buckets by the first two folded title
// bytes, so that the keys start two bytes in and each bucket is ordered on
// its own, where it fits in the cache.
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

// The key of a title whose first bytes are known from its bucket.
std::uint64_t key_after_bucket(const char* title, std::uint64_t index, const KeyLayout& layout) {
  if (bucket_ended(bucket_of(title)))
    return layout.make("", index);
  return layout.make(title + kBucketBytes, index);
}

void order_in_buckets(std::vector<std::uint64_t>& keys, const KeyLayout& layout) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> start(kBuckets + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    ++start[bucket_of(link_storage.records[i].title) + 1];
  for (std::size_t b = 0; b < kBuckets; ++b)
    start[b + 1] += start[b];
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const char* title = link_storage.records[i].title;
    keys[next[bucket_of(title)]++] = key_after_bucket(title, i, layout);
  }
  for (std::size_t b = 0; b < kBuckets; ++b) {
    if (start[b + 1] - start[b] > 1)
      order_keys(keys.data() + start[b], keys.data() + start[b + 1], kBucketBytes, layout);
  }
}

// Gives node j the record with index(keys[j]).
void move_records(const std::vector<std::uint64_t>& keys, const KeyLayout& layout) {
  for (std::size_t j = 0; j < keys.size(); ++j)
    link_storage.nodes[j].record = &link_storage.records[layout.index(keys[j])];
}

}  // namespace

void sort_links() {
  // The order is made from the records as they were read, which stand in
  // link_storage.records in that order, and written into the nodes, which
  // stand in link_storage.nodes in list order.  As nothing else moves
  // records, ordering a list a second time leaves it as it is.
  std::size_t count = link_storage.records.size();
  if (count < 2)
    return;
  try {
    KeyLayout layout(count);
    std::vector<std::uint64_t> keys(count);
    if (count >= kFewestForBuckets && count <= UINT32_MAX) {
      order_in_buckets(keys, layout);
    } else {
      for (std::size_t i = 0; i < count; ++i)
        keys[i] = layout.make(link_storage.records[i].title, i);
      order_keys(keys.data(), keys.data() + count, 0, layout);
    }
    move_records(keys, layout);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
