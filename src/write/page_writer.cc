#include "write/page_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/entries/text_bytes.h"
#include "common/messages/messages.h"
#include "common/system/compiler.h"
#include "common/system/prefetch.h"
#include "place/replace_file.h"
#include "read/link_list.h"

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

// The copies of fields move whole blocks of this many bytes, two SSE2
// registers, where the room and the memory page allow.
constexpr std::size_t kCopyBlock = 32;

#ifdef COBWEAVE_SSE2
// One bit for each of the 16 bytes of `block` that ends a field's text on
// the page (see ends_page_field).
unsigned stop_bits(__m128i block) {
  __m128i stops = _mm_cmpeq_epi8(block, _mm_set1_epi8(kShiftOut));
  for (const char end : kFieldEnds)
    stops = _mm_or_si128(stops, _mm_cmpeq_epi8(block, _mm_set1_epi8(end)));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// Copies the text of `field` to `to`, writing nothing at or past `limit`,
// and returns the end of the copy.  When the text goes on past `limit`, it
// returns null instead, and [to, limit) then holds the first limit - to
// bytes of the text.
//
// Where the room and the field's memory page allow, it moves whole blocks
// of kCopyBlock bytes and stops in the block that holds the end of the
// text, so it may overwrite bytes after the end it returns (never at
// `limit` or beyond), and read bytes after the end of the text, but only
// in the memory page of the text's last byte or of its stop byte.
inline char* copy_page_field(char* to, const char* field, char* const limit) {
  for (;;) {
#ifdef COBWEAVE_SSE2
    if (static_cast<std::size_t>(limit - to) >= kCopyBlock &&
        page_offset(field) <= kMemoryPage - kCopyBlock) {
      const __m128i low = load_block(field);
      const __m128i high = load_block(field + 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high);
      if (const unsigned stops = stop_bits(low) | stop_bits(high) << 16)
        return to + std::countr_zero(stops);
      field += kCopyBlock;
      to += kCopyBlock;
      continue;
    }
#endif
    // A block from here could run past `limit`, or into the next memory
    // page, which need not exist: one byte.
    if (ends_page_field(*field))
      return to;
    if (to == limit)
      return nullptr;
    *to++ = *field++;
  }
}

// PageSink gathers the page in a buffer and hands it on whole buffers at a
// time.  Everything written stays within the buffer: a text longer than the
// room left fills the buffer, which is handed on, and goes on at its start.
// After the first failed write nothing more is handed on.
class PageSink {
 public:
  // `buffer` holds at least one byte; full buffers go to `file`.
  PageSink(std::span<char> buffer, ReplacementFile& file)
      : start_(buffer.data()), end_(buffer.data() + buffer.size()), fill_(start_), file_(file) {}

  // Adds `text`, handing on each buffer it fills.
  void put(std::string_view text) {
    for (;;) {
      const std::size_t room = static_cast<std::size_t>(end_ - fill_);
      if (text.size() <= room) {
        std::memcpy(fill_, text.data(), text.size());
        fill_ += text.size();
        return;
      }
      std::memcpy(fill_, text.data(), room);
      fill_ = end_;
      text.remove_prefix(room);
      flush();
    }
  }

  // Adds the text of `field`, as it stands on the page.
  void put_field(const char* field) {
    for (;;) {
      if (char* const end = copy_page_field(fill_, field, end_)) {
        fill_ = end;
        return;
      }
      field += end_ - fill_;
      fill_ = end_;
      flush();
    }
  }

  // Room for `size` bytes at the end of what is gathered, or null.  What
  // is written there is added by added().
  char* room(std::size_t size) {
    return static_cast<std::size_t>(end_ - fill_) >= size ? fill_ : nullptr;
  }
  void added(char* end) { fill_ = end; }

  // Hands on what is left in the buffer.  False when any write failed.
  bool finish() {
    flush();
    return ok_;
  }

 private:
  // Hands what is gathered to the file, unless a write failed before, and
  // starts the buffer afresh.
  void flush() {
    if (fill_ != start_)
      ok_ = ok_ && file_.write(start_, static_cast<std::size_t>(fill_ - start_));
    fill_ = start_;
  }

  char* const start_;
  char* const end_;
  char* fill_;  // where the next byte goes; never past end_
  ReplacementFile& file_;
  bool ok_ = true;
};

// Whether an entry's description goes onto the page: one that begins with
// '*' stands for none to show.
inline bool shows_description(const char* description) { return description[0] != '*'; }

// One line of the page, through `out`: the anchor, then a blank and the
// description when it is shown.  `out.markup()` adds the page's own text
// and `out.field()` the text of a field, as the caller holds its fields.
template <class Out, class Field>
COBWEAVE_ALWAYS_INLINE void put_entry_line(Out& out, const Field& url, const Field& title,
                                           const Field& description, bool shown) {
  out.markup(kAnchorStart);
  out.field(url);
  out.markup(kAnchorText);
  out.field(title);
  out.markup(kAnchorEnd);
  if (shown) {
    out.markup(kBlank);
    out.field(description);
  }
  out.markup(kEntryEnd);
}

// An entry line into the sink, from fields that end where the page says a
// field ends.
struct EndedFields {
  PageSink& sink;
  void markup(std::string_view text) { sink.put(text); }
  void field(const char* text) { sink.put_field(text); }
};

// An entry line into the sink, from fields whose sizes are known.
struct SizedFields {
  PageSink& sink;
  void markup(std::string_view text) { sink.put(text); }
  void field(std::string_view text) { sink.put(text); }
};

// The line of an entry held by a record.
void emit_entry(PageSink& out, const LinkRecord& record) {
  EndedFields fields{out};
  put_entry_line(fields, record.url, record.title, record.description,
                 shows_description(record.description));
}

// Copies the `size` bytes of `text` to `to` and returns the end of the
// copy.
inline char* copied(char* to, const char* text, std::size_t size) {
  std::memcpy(to, text, size);
  return to + size;
}

// Copies the `size` bytes of a line at `text` to `to`, which has room for
// kCopyBlock bytes more, and returns the end of the copy.  Where the
// memory page allows, it moves whole blocks of kCopyBlock bytes, reading
// and writing up to kCopyBlock - 1 bytes past the line's end: the bytes
// after it in the file, and room of the buffer that what follows
// overwrites.
inline char* copied_line(char* to, const char* text, std::size_t size) {
#ifdef COBWEAVE_SSE2
  for (std::size_t done = 0; done < size; done += kCopyBlock) {
    if (page_offset(text + done) > kMemoryPage - kCopyBlock) {
      std::memcpy(to + done, text + done, size - done);
      break;
    }
    const __m128i low = load_block(text + done);
    const __m128i high = load_block(text + done + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done + 16), high);
  }
  return to + size;
#else
  return copied(to, text, size);
#endif
}

// An entry line copied straight into room of the buffer that holds the
// whole line and kCopyBlock bytes more.
struct LineCopies {
  char* to;
  COBWEAVE_ALWAYS_INLINE void markup(std::string_view text) {
    to = copied(to, text.data(), text.size());
  }
  COBWEAVE_ALWAYS_INLINE void field(std::string_view text) {
    to = copied_line(to, text.data(), text.size());
  }
};

// The most bytes of markup an entry line adds to its fields.
constexpr std::size_t kEntryMarkup =
    kAnchorStart.size() + kAnchorText.size() + kAnchorEnd.size() + kBlank.size() + kEntryEnd.size();

// The line of an entry whose three lines lie in `text`, where the node
// says: their sizes are known, so each is copied whole, and the line goes
// into the buffer in one piece when it has room for it.
void emit_file_entry(PageSink& out, const char* text, const LinkNode& node) {
  const char* const title = text + node.place;
  const char* const url = title + node.url_offset();
  const char* const description = title + node.description_offset();
  const std::string_view url_text(url, node.url_size);
  const std::string_view title_text(title, node.title_size);
  const std::string_view description_text(description, node.description_size);
  const bool shown = shows_description(description);
  const std::size_t size = kEntryMarkup + node.title_size + node.url_size + node.description_size;
  if (char* const to = out.room(size + kCopyBlock)) {
    LineCopies copies{to};
    put_entry_line(copies, url_text, title_text, description_text, shown);
    out.added(copies.to);
    return;
  }
  SizedFields fields{out};
  put_entry_line(fields, url_text, title_text, description_text, shown);
}

// The whole page for `list`: the head, a line for each entry in list
// order, and the tail.
void emit_page(const LinkList& list, PageSink& out) {
  out.put(kHeadStart);
  out.put(kHeadEnd);
  // After ordering, the entries are visited in no order memory knows of,
  // but each node says where all three lines of its entry lie: the writer
  // asks for them a few nodes ahead, one request for each cache line they
  // cover, and has them by its turn.  An entry held by a record costs a
  // second wait, for the record before its texts.
  constexpr std::ptrdiff_t kAhead = 8;
  constexpr std::uintptr_t kLine = 64;
  const LinkNode* const end = list.tail;
  for (const LinkNode* node = list.head; node != end; ++node) {
    if (end - node > kAhead) {
      const LinkNode& ahead = node[kAhead];
      if (ahead.in_file()) {
        const char* const first = list.text + ahead.place;
        const char* const last = first + ahead.description_offset() + ahead.description_size;
        for (std::uintptr_t line = reinterpret_cast<std::uintptr_t>(first) & ~(kLine - 1);
             line <= reinterpret_cast<std::uintptr_t>(last); line += kLine)
          prefetch(reinterpret_cast<const void*>(line));
      } else {
        prefetch(&list.records[ahead.place]);
      }
    }
    if (node->in_file())
      emit_file_entry(out, list.text, *node);
    else
      emit_entry(out, list.records[node->place]);
  }
  out.put(kTail);
}

// The most bytes a page of `entries` entries can take whose fields are
// lines of a link file of `text_bytes` bytes: each field shows at most its
// line, and each entry adds at most the markup around its three fields.
std::uint64_t page_size_bound(std::uint64_t text_bytes, std::uint64_t entries) {
  return kHeadStart.size() + kHeadEnd.size() + text_bytes + entries * kEntryMarkup + kTail.size();
}

// The program's page buffer.  It is static so that writing needs no memory
// beyond what the program started with.
char page_buffer[kPageBufferSize];

}  // namespace

bool write_page_to_file(const LinkList& list, ReplacementFile& file, std::span<char> buffer) {
  // An empty buffer would never have room for anything.
  char one_byte;
  if (buffer.empty())
    buffer = std::span<char>(&one_byte, 1);
  PageSink sink(buffer, file);
  emit_page(list, sink);
  return sink.finish();
}

void write_link_page(const char* output_name, const FileId& link_file) {
  ReplacementFile file;
  if (!file.open(output_name, link_file))
    fail_making_output();
  file.reserve(page_size_bound(link_storage.source.size(), link_storage.nodes.size()));
  const bool written = write_page_to_file(link_list, file, page_buffer);
  // The fields have been read from the link file for the last time; one
  // cut short meanwhile may have given zero bytes for what it lost.
  fail_if_link_file_spoiled([&file] { file.discard(); });
  // Nothing waits for another run while the link file is held, so it is
  // let go of before the turn at the page, which may be that very file.
  link_storage.source.let_go();
  if (!written || !file.commit()) {
    file.discard();
    fail_writing_output();
  }
}
