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
constexpr std::string_view kEntryEnd = "<DT>\r\n";
constexpr std::string_view kTail = "\r\n</BODY>\r\n</HTML>";

template <typename Sink>
void emit_field(Sink& out, const char* field) {
  out.put(std::string_view(field, field_length(field)));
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
    const LinkRecord& record = *node->record;
    out.put(kAnchorStart);
    emit_field(out, record.url);
    out.put(kAnchorText);
    emit_field(out, record.title);
    out.put(kAnchorEnd);
    if (record.description[0] != '*') {
      out.put(kBlank);
      emit_field(out, record.description);
    }
    out.put(kEntryEnd);
  }
  out.put(kTail);
}

struct StringSink {
  std::string& page;
  void put(std::string_view text) { page.append(text); }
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

std::size_t field_length(const char* field) { return std::strcspn(field, "\n\x0e"); }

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
