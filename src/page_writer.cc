#include "page_writer.h"

#include <cstring>

#include "prefetch.h"
#include "replace_file.h"
#include "text_stream.h"

namespace {

// The page is a text stream: the line ends below are already CR LF, and
// field texts hold no line feed, so nothing else needs translating.
constexpr std::string_view kHeadStart = "<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n";
constexpr std::string_view kHeadEnd = "</HEAD>\r\n<BODY>\r\n\r\n";
constexpr std::string_view kAnchorStart = "<A HREF=\"";
constexpr std::string_view kAnchorText = "\">";
constexpr std::string_view kAnchorEnd = "</A>";
constexpr std::string_view kBlank = " ";
constexpr std::string_view kNothing = "";
constexpr std::string_view kEntryEnd = "<DT>\r\n";
constexpr std::string_view kTail = "\r\n</BODY>\r\n</HTML>";

std::string_view field_text(const char* field) { return {field, field_length(field)}; }

char* copy_piece(char* to, std::string_view piece) {
  std::memcpy(to, piece.data(), piece.size());
  return to + piece.size();
}

// Writes one entry line.  The line is laid out in one go in space the sink
// sets aside for it; only a line larger than the sink's buffer goes piece by
// piece.
template <typename Sink>
void emit_entry(Sink& out, const LinkRecord& record) {
  const std::string_view url = field_text(record.url);
  const std::string_view title = field_text(record.title);
  const bool shown = record.description[0] != '*';
  const std::string_view blank = shown ? kBlank : kNothing;
  const std::string_view description = shown ? field_text(record.description) : kNothing;
  const std::size_t size = kAnchorStart.size() + url.size() + kAnchorText.size() + title.size() +
                           kAnchorEnd.size() + blank.size() + description.size() + kEntryEnd.size();
  if (char* to = out.reserve(size)) {
    to = copy_piece(to, kAnchorStart);
    to = copy_piece(to, url);
    to = copy_piece(to, kAnchorText);
    to = copy_piece(to, title);
    to = copy_piece(to, kAnchorEnd);
    to = copy_piece(to, blank);
    to = copy_piece(to, description);
    copy_piece(to, kEntryEnd);
    return;
  }
  for (std::string_view piece : {kAnchorStart, url, kAnchorText, title, kAnchorEnd, blank,
                                 description, kEntryEnd})
    out.put(piece);
}

bool holds_record(const LinkNode* node) { return node != nullptr && node->record != nullptr; }

const LinkNode* step(const LinkNode* node, int count) {
  while (count-- > 0 && holds_record(node))
    node = node->next;
  return node;
}

template <typename Sink>
void emit_page(const LinkList& list, Sink& out) {
  out.put(kHeadStart);
  out.put(kHeadEnd);
  // After ordering, the records and their texts are visited in no order
  // memory knows of; two walkers ahead of the writer ask for each record,
  // then for its texts, in time.
  constexpr int kRecordAhead = 32, kTextAhead = 16;
  const LinkNode* record_ahead = step(list.head, kRecordAhead);
  const LinkNode* text_ahead = step(list.head, kTextAhead);
  for (const LinkNode* node = list.head; holds_record(node); node = node->next) {
    if (holds_record(record_ahead)) {
      prefetch(record_ahead->record);
      record_ahead = record_ahead->next;
    }
    if (holds_record(text_ahead)) {
      const LinkRecord* ahead = text_ahead->record;
      prefetch(ahead->title);
      prefetch(ahead->url);
      prefetch(ahead->url + 64);
      prefetch(ahead->description);
      text_ahead = text_ahead->next;
    }
    emit_entry(out, *node->record);
  }
  out.put(kTail);
}

struct StringSink {
  std::string& page;
  void put(std::string_view text) { page.append(text); }
  char* reserve(std::size_t size) {
    std::size_t used = page.size();
    page.resize(used + size);
    return page.data() + used;
  }
};

// Gathers the page in one large buffer and hands it to the file in few,
// large writes.  After the first failed write it writes nothing more.
class FileSink {
 public:
  explicit FileSink(ReplacementFile& file) : file_(file) {}

  void put(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
      flush();
      if (text.size() > sizeof buffer_) {
        ok_ = ok_ && file_.write(text.data(), text.size());
        return;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }

  // Space for `size` bytes at the end of the buffer, or null when they
  // would not fit even in an empty one.
  char* reserve(std::size_t size) {
    if (size > sizeof buffer_ - used_) {
      flush();
      if (size > sizeof buffer_)
        return nullptr;
    }
    char* to = buffer_ + used_;
    used_ += size;
    return to;
  }

  void flush() {
    ok_ = ok_ && file_.write(buffer_, used_);
    used_ = 0;
  }

  bool ok() const { return ok_; }

 private:
  ReplacementFile& file_;
  std::size_t used_ = 0;
  bool ok_ = true;
  static char buffer_[1 << 20];
};

char FileSink::buffer_[1 << 20];

}  // namespace

std::size_t field_length(const char* field) { return std::strcspn(field, "\r\n\x0e"); }

void format_link_page(const LinkList& list, std::string& page) {
  StringSink sink{page};
  emit_page(list, sink);
}

void write_link_page(const char* output_name) {
  ReplacementFile file;
  if (!file.open(output_name))
    fail("Error making output");
  FileSink sink(file);
  emit_page(link_list, sink);
  sink.flush();
  if (!sink.ok() || !file.commit()) {
    file.discard();
    fail("Error writing output");
  }
}
