#include "page_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compiler.h"
#include "link_list.h"
#include "messages.h"
#include "prefetch.h"
#include "replace_file.h"
#include "text_bytes.h"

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
// Where the room and the field's memory page allow, it moves whole 32-byte
// blocks and stops in the block that holds the end of the text, so it may
// overwrite bytes after the end it returns (never at `limit` or beyond),
// and read bytes after the end of the text, but only in the memory page of
// the text's last byte or of its stop byte.
inline char* copy_page_field(char* to, const char* field, char* const limit) {
  for (;;) {
#ifdef COBWEAVE_SSE2
    if (limit - to >= 32 && page_offset(field) <= kMemoryPage - 32) {
      const __m128i low = load_block(field);
      const __m128i high = load_block(field + 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high);
      if (const unsigned stops = stop_bits(low) | stop_bits(high) << 16)
        return to + std::countr_zero(stops);
      field += 32;
      to += 32;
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

// One line of the page: the anchor, then a blank and the description
// unless the description begins with '*', which stands for none to show.
void emit_entry(PageSink& out, const LinkRecord& record) {
  out.put(kAnchorStart);
  out.put_field(record.url);
  out.put(kAnchorText);
  out.put_field(record.title);
  out.put(kAnchorEnd);
  if (record.description[0] != '*') {
    out.put(kBlank);
    out.put_field(record.description);
  }
  out.put(kEntryEnd);
}

// Copies the `size` bytes of `text` to `to` and returns the end of the
// copy.
inline char* copied(char* to, const char* text, std::size_t size) {
  std::memcpy(to, text, size);
  return to + size;
}

// Copies the `size` bytes of a line at `text` to `to`, which has room for
// 32 bytes more, and returns the end of the copy.  Where the memory page
// allows, it moves whole 32-byte blocks, reading and writing up to 31
// bytes past the line's end: the bytes after it in the file, and room of
// the buffer that what follows overwrites.
inline char* copied_line(char* to, const char* text, std::size_t size) {
#ifdef COBWEAVE_SSE2
  for (std::size_t done = 0; done < size; done += 32) {
    if (page_offset(text + done) > kMemoryPage - 32) {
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
  const bool shown = description[0] != '*';
  const std::size_t size = kEntryMarkup + node.title_size + node.url_size + node.description_size;
  if (char* to = out.room(size + 32)) {
    to = copied(to, kAnchorStart.data(), kAnchorStart.size());
    to = copied_line(to, url, node.url_size);
    to = copied(to, kAnchorText.data(), kAnchorText.size());
    to = copied_line(to, title, node.title_size);
    to = copied(to, kAnchorEnd.data(), kAnchorEnd.size());
    if (shown) {
      to = copied(to, kBlank.data(), kBlank.size());
      to = copied_line(to, description, node.description_size);
    }
    to = copied(to, kEntryEnd.data(), kEntryEnd.size());
    out.added(to);
    return;
  }
  out.put(kAnchorStart);
  out.put(std::string_view(url, node.url_size));
  out.put(kAnchorText);
  out.put(std::string_view(title, node.title_size));
  out.put(kAnchorEnd);
  if (shown) {
    out.put(kBlank);
    out.put(std::string_view(description, node.description_size));
  }
  out.put(kEntryEnd);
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
