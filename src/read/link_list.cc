#include "read/link_list.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "common/messages/messages.h"
#include "read/plain_links.h"

LinkList link_list{nullptr, nullptr, "", nullptr};
LinkStorage link_storage;

namespace {

// A field is kept as the line it was read from, its text cut at its first
// NUL byte as NUL-ended text handling sees it; a line cut so has no line
// feed left.  Lines are read straight into the fields, which stay in the
// reader's frame, so that nothing is copied on the way to the record.
bool is_empty(const TextLine& field) { return field.text.empty() && !field.line_feed; }
bool is_lone_line_feed(const TextLine& field) { return field.text.empty() && field.line_feed; }

// Cuts `line` at its first NUL byte, line feed and all.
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

// Points the process-wide list at its storage, which may have moved.
void refresh_list() {
  LinkNode* const nodes = link_storage.nodes.data();
  link_list.head = nodes;
  link_list.tail = nodes + link_storage.nodes.size();
  link_list.text = link_storage.source.data();
  link_list.records = link_storage.records.data();
}

// Adds a record of the fields, and a node that names it, and counts its
// title; the list is pointed at its storage once all are added.  Throws
// std::bad_alloc, also when the records outnumber what a node can name.
void attach_record(const LinkRecord& record) {
  const std::size_t number = link_storage.records.size();
  if (number >= LinkNode::kMostPlaces)
    throw std::bad_alloc();
  link_storage.records.push_back(record);
  LinkNode node{};
  node.key = ended_title_key(record.title);
  node.place = static_cast<LinkNode::Place>(number);
  link_storage.tally.add(node.key.high);
  link_storage.nodes.push_back(node);
}

// Reads the entries of `in` by the general rules.
void read_general_links(LineReader& in) {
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
      attach_record(LinkRecord{title, url, keep_field(field)});
  }
}

}  // namespace

void reset_link_list() {
  link_storage.source = LinkFileBytes();
  link_storage.texts.clear();
  link_storage.records.clear();
  link_storage.nodes.clear();
  link_storage.tally.clear();
  refresh_list();
}

void append_record(const LinkRecord& record) {
  attach_record(record);
  refresh_list();
}

void read_link_file(LineReader& in) {
  try {
    reset_link_list();
    // Most link files keep to the plain form, which one pass over their
    // text reads; any other is read again from its start by the general
    // rules.
    const LinkFileBytes& text = in.text();
    // Room for a node per 64 bytes of text, which most link files' entries
    // take at least; the nodes grow past it for files of shorter ones.
    link_storage.nodes.reserve(text.size() / 64 + 16);
    if (in.failed() ||
        !read_plain_links(text.data(), text.size(), link_storage.nodes, link_storage.tally)) {
      link_storage.nodes.clear();
      link_storage.tally.clear();
      read_general_links(in);
    }
    link_storage.source = in.take_bytes();
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
  link_storage.texts.trim();
  link_storage.records.trim();
  link_storage.nodes.trim();
  refresh_list();
  if (in.failed())
    fail_input_unreadable(in.name());
  report_read_in();
  in.close();
  fail_if_link_file_spoiled([] {});
}
