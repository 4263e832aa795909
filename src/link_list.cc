#include "link_list.h"

#include <algorithm>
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

void sort_links() {
  try {
    std::vector<LinkRecord*> records;
    for (LinkNode* n = link_list.head; n != nullptr && n->record != nullptr; n = n->next)
      records.push_back(n->record);
    std::stable_sort(records.begin(), records.end(), [](const LinkRecord* a, const LinkRecord* b) {
      return compare_titles(a->title, b->title) < 0;
    });
    LinkNode* n = link_list.head;
    for (LinkRecord* r : records) {
      n->record = r;
      n = n->next;
    }
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
