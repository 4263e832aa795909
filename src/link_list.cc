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
std::string_view visible_text(std::string_view line) {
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
    text = visible_text(line);
  while (text == kLoneLineFeed && !in.eof()) {
    if (in.read_text_line(line))
      text = visible_text(line);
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
  if (in.failed())
    fail("Cannot read input file %s.\n", in.name().c_str());
  report("Read in file.\n");
  in.close();
}

int compare_titles(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    unsigned x = fold(*p);
    unsigned y = fold(*q);
    if (x != y || x == 0)
      return static_cast<int>(x) - static_cast<int>(y);
  }
}

namespace {

// Ordering works on one 64-bit key per record: the next few title bytes,
// folded, in its high bits, so that comparing keys compares those bytes, and
// the record's place in the list in its low bits, so that equal titles keep
// their order and the key says where its record came from.  Sorting these
// touches the titles only where the bytes in the keys are not enough, and
// costs eight bytes a record.
class KeyLayout {
 public:
  explicit KeyLayout(std::size_t count) {
    while (index_bits_ < 64 && (count - 1) >> index_bits_ != 0)
      ++index_bits_;
    text_bytes_ = (64 - index_bits_) / 8;
    text_shift_ = 64 - 8 * text_bytes_;
  }

  std::size_t text_bytes() const { return text_bytes_; }

  // The key for the title bytes from `text` on (NUL-ended) and `index`.
  std::uint64_t make(const char* text, std::uint64_t index) const {
    std::uint64_t bytes = 0;
    std::size_t i = 0;
    for (; i < text_bytes_ && text[i] != '\0'; ++i)
      bytes = bytes << 8 | fold(static_cast<unsigned char>(text[i]));
    bytes <<= 8 * (text_bytes_ - i);
    return (text_shift_ < 64 ? bytes << text_shift_ : 0) | index;
  }

  std::uint64_t index(std::uint64_t key) const {
    return index_bits_ == 64 ? key : key & ((std::uint64_t{1} << index_bits_) - 1);
  }
  bool same_text(std::uint64_t a, std::uint64_t b) const {
    return index_bits_ == 64 || (a ^ b) >> index_bits_ == 0;
  }
  // True when the title goes on past the key's bytes: the last of them is
  // not the zero that follows the end of a title.
  bool title_goes_on(std::uint64_t key) const { return (key >> text_shift_ & 0xFF) != 0; }

 private:
  unsigned index_bits_ = 0;
  std::size_t text_bytes_ = 0;
  unsigned text_shift_ = 0;
};

const char* title_of(std::uint64_t index) {
  return link_storage.nodes[index].record->title;
}

// Keys [begin, end) again on the title bytes from `depth` on.  The keys'
// records lie all over memory, so each record's node, record and title are
// asked for some keys ahead of their turn, one step of that chain at a time.
void rekey(std::uint64_t* begin, std::uint64_t* end, std::size_t depth,
           const KeyLayout& layout) {
  constexpr std::ptrdiff_t kNodeAhead = 48, kRecordAhead = 32, kTitleAhead = 16;
  const std::ptrdiff_t n = end - begin;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (i + kNodeAhead < n)
      prefetch(&link_storage.nodes[layout.index(begin[i + kNodeAhead])]);
    if (i + kRecordAhead < n)
      prefetch(link_storage.nodes[layout.index(begin[i + kRecordAhead])].record);
    if (i + kTitleAhead < n)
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

// Orders the keys by title, then by place in the list.  Each run of keys
// that agree on their title bytes, and whose titles go on, is keyed again on
// the following bytes and ordered on its own, depth first.  The stack holds
// one entry per level under way, each with the place where its scan for
// runs goes on; a level whose last run is taken leaves the stack first.
void order_keys(std::vector<std::uint64_t>& keys, const KeyLayout& layout) {
  struct Level {
    std::uint64_t* next;  // where the scan for runs goes on
    std::uint64_t* end;
    std::size_t depth;
  };
  std::uint64_t* all = keys.data();
  sort_range(all, all + keys.size(), layout);
  std::vector<Level> levels{{all, all + keys.size(), 0}};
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
    std::size_t depth = level.depth + layout.text_bytes();
    if (run_end == level.end)
      levels.pop_back();
    rekey(run, run_end, depth, layout);
    sort_range(run, run_end, layout);
    levels.push_back({run, run_end, depth});
  }
}

// Gives node j the record that node index(keys[j]) held, for every j.  The
// keys array is reused to hold the records in their new order.
void move_records(std::vector<std::uint64_t>& keys, const KeyLayout& layout) {
  constexpr std::size_t kAhead = 32;
  const std::size_t n = keys.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (j + kAhead < n)
      prefetch(&link_storage.nodes[layout.index(keys[j + kAhead])]);
    keys[j] = reinterpret_cast<std::uintptr_t>(link_storage.nodes[layout.index(keys[j])].record);
  }
  for (std::size_t j = 0; j < n; ++j)
    link_storage.nodes[j].record = reinterpret_cast<LinkRecord*>(keys[j]);
}

}  // namespace

void sort_links() {
  // The nodes with records are the first size() - 1 of link_storage.nodes,
  // in list order; the last one is the tail.
  if (link_storage.nodes.size() < 3)
    return;
  std::size_t count = link_storage.nodes.size() - 1;
  try {
    KeyLayout layout(count);
    std::vector<std::uint64_t> keys(count);
    for (std::size_t i = 0; i < count; ++i)
      keys[i] = layout.make(title_of(i), i);
    order_keys(keys, layout);
    move_records(keys, layout);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
