#include "link_list.h"

#include <cstring>
#include <new>

#include "messages.h"
#include "title_order.h"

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
  link_storage.tally.add(title);
  LinkRecord* record = link_storage.records.push_back(LinkRecord{title, url, description});
  LinkNode* node = link_storage.nodes.push_back(LinkNode{nullptr, nullptr});
  link_list.tail->record = record;
  link_list.tail->next = node;
  link_list.tail = node;
}

}  // namespace

void reset_link_list() {
  link_storage.source = LinkFileBytes();
  link_storage.texts.clear();
  link_storage.records.clear();
  link_storage.nodes.clear();
  link_storage.tally.clear();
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

void sort_links() {
  // The order is made from the records as they were read, which stand in
  // link_storage.records in that order, and written into the nodes, which
  // stand in link_storage.nodes in list order.  As nothing else moves
  // records, ordering a list a second time leaves it as it is.
  try {
    order_by_title(link_storage.records, link_storage.nodes, link_storage.tally);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
