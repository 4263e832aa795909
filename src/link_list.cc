#include "link_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

LinkList link_list{nullptr, nullptr};
Arena link_arena;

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
  LinkRecord* record = link_arena.make<LinkRecord>(title, url, description);
  LinkNode* node = link_arena.make<LinkNode>(nullptr, nullptr);
  link_list.tail->record = record;
  link_list.tail->next = node;
  link_list.tail = node;
}

unsigned fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20u : c; }

}  // namespace

void reset_link_list() {
  link_arena.clear();
  LinkNode* node = link_arena.make<LinkNode>(nullptr, nullptr);
  link_list.head = link_list.tail = node;
}

void append_link(std::string_view title, std::string_view url,
                 std::string_view description) {
  const char* t = link_arena.copy_text(title);
  const char* u = link_arena.copy_text(url);
  const char* d = link_arena.copy_text(description);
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
      const char* title_copy = keep ? link_arena.copy_text(title) : nullptr;
      std::string_view url = read_field(in);
      const char* url_copy = keep ? link_arena.copy_text(url) : nullptr;
      std::string_view description = read_field(in);
      if (keep)
        attach_record(title_copy, url_copy, link_arena.copy_text(description));
    }
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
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

// The sort key of a record at some depth into its title: twelve title bytes,
// folded, in an order in which comparing the integers compares the bytes,
// with zero bytes past the end of the title.  Ordering a compact array of
// these touches the titles only where twelve bytes are not enough.
struct SortKey {
  std::uint64_t head;   // folded bytes depth .. depth+7
  std::uint32_t tail;   // folded bytes depth+8 .. depth+11
  std::uint32_t index;  // the record's place in the list before ordering
};

constexpr std::size_t kKeyBytes = 12;

bool same_bytes(const SortKey& a, const SortKey& b) {
  return a.head == b.head && a.tail == b.tail;
}

bool key_less(const SortKey& a, const SortKey& b) {
  if (a.head != b.head)
    return a.head < b.head;
  if (a.tail != b.tail)
    return a.tail < b.tail;
  return a.index < b.index;
}

// Fills the key bytes from `text`, which is NUL-ended; stops at the NUL.
void load_key(SortKey& key, const char* text) {
  unsigned char bytes[kKeyBytes] = {};
  for (std::size_t i = 0; i < kKeyBytes && text[i] != '\0'; ++i)
    bytes[i] = static_cast<unsigned char>(fold(static_cast<unsigned char>(text[i])));
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i)
    head = head << 8 | bytes[i];
  std::uint32_t tail = 0;
  for (std::size_t i = 8; i < kKeyBytes; ++i)
    tail = tail << 8 | bytes[i];
  key.head = head;
  key.tail = tail;
}

// True when the title goes on past the key's bytes: its last byte is not
// the zero that follows the end of a title.
bool title_goes_on(const SortKey& key) { return (key.tail & 0xFF) != 0; }

// Orders keys[0, n) by title, then by index, which makes the whole order
// that of compare_titles with equal titles in list order.  Each range of
// keys that agree on all twelve bytes, and whose titles go on, is keyed
// again on the next twelve bytes and ordered on its own.
void order_keys(SortKey* keys, std::size_t n, const std::vector<LinkRecord*>& records) {
  struct Range {
    SortKey* begin;
    SortKey* end;
    std::size_t depth;
  };
  std::vector<Range> work{{keys, keys + n, 0}};
  while (!work.empty()) {
    Range r = work.back();
    work.pop_back();
    if (r.depth > 0) {
      for (SortKey* k = r.begin; k != r.end; ++k)
        load_key(*k, records[k->index]->title + r.depth);
    }
    // Keys left in index order by the level above need no ordering when
    // they all agree.
    bool all_same = std::all_of(r.begin, r.end, [&](const SortKey& k) { return same_bytes(k, *r.begin); });
    if (!all_same)
      std::sort(r.begin, r.end, key_less);
    for (SortKey* run = r.begin; run != r.end;) {
      SortKey* run_end = run + 1;
      while (run_end != r.end && same_bytes(*run_end, *run))
        ++run_end;
      if (run_end - run > 1 && title_goes_on(*run))
        work.push_back({run, run_end, r.depth + kKeyBytes});
      run = run_end;
    }
  }
}

}  // namespace

void sort_links() {
  try {
    std::vector<LinkRecord*> records;
    for (LinkNode* n = link_list.head; n != nullptr && n->record != nullptr; n = n->next)
      records.push_back(n->record);
    if (records.size() < 2)
      return;
    std::vector<SortKey> keys(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      load_key(keys[i], records[i]->title);
      keys[i].index = static_cast<std::uint32_t>(i);
    }
    order_keys(keys.data(), keys.size(), records);
    LinkNode* node = link_list.head;
    for (const SortKey& key : keys) {
      node->record = records[key.index];
      node = node->next;
    }
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
