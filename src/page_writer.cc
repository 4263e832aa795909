#include "page_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compiler.h"
#include "messages.h"
#include "prefetch.h"
#include "replace_file.h"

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

// A field's text on the page runs up to the first of these bytes.  A CR or
// LF is the field's line feed; a Shift Out ends the text early.
bool is_stop(char c) { return c == '\0' || c == '\n' || c == '\r' || c == '\x0e'; }

#ifdef COBWEAVE_SSE2
// The smallest memory page size of any system we run on.  Memory is mapped
// in whole pages, so every byte of a page that holds a byte of a field may
// be read.
constexpr std::uintptr_t kMemoryPage = 4096;

std::uintptr_t page_offset(const char* p) {
  return reinterpret_cast<std::uintptr_t>(p) & (kMemoryPage - 1);
}

// The 16 bytes at `p`, of which only the first may be known to belong to
// the field: the rest may lie past the end of its allocation, though never
// past its memory page, so the read cannot fault.  The address sanitizer
// watches allocations and not pages and would object, so it is kept out of
// this read, and only this read.
COBWEAVE_READS_WHOLE_BLOCKS inline __m128i load_block(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One bit for each of the 16 bytes of `block` that ends a field's text.
unsigned stop_bits(__m128i block) {
  const __m128i stops =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))),
                   _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8('\x0e'))));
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
    if (is_stop(*field))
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

  // Adds `text`.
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

  // Hands on what is left in the buffer.  False when any write failed.
  bool finish() {
    flush();
    return ok_;
  }

 private:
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

bool holds_record(const LinkNode* node) { return node != nullptr && node->record != nullptr; }

const LinkNode* step(const LinkNode* node, int count) {
  while (count-- > 0 && holds_record(node))
    node = node->next;
  return node;
}

void emit_page(const LinkList& list, PageSink& out) {
  out.put(kHeadStart);
  out.put(kHeadEnd);
  // After ordering, the records and their texts are visited in no order
  // memory knows of; two walkers ahead of the writer ask for each record,
  // then for the cache lines its texts most often lie on (a long url and a
  // description running into the next line included), in time.  Farther
  // ahead proved slower on a million entries: more requests in flight than
  // the cache can track.
  constexpr int kRecordAhead = 16, kTextAhead = 8;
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
      prefetch(ahead->description + 32);
      text_ahead = text_ahead->next;
    }
    emit_entry(out, *node->record);
  }
  out.put(kTail);
}

// The most bytes a page of `entries` entries can take whose fields are
// lines of a link file of `text_bytes` bytes: each field shows at most its
// line, and each entry adds at most the markup around its three fields.
std::uint64_t page_size_bound(std::uint64_t text_bytes, std::uint64_t entries) {
  constexpr std::uint64_t kMarkup = kAnchorStart.size() + kAnchorText.size() +
                                    kAnchorEnd.size() + kBlank.size() + kEntryEnd.size();
  return kHeadStart.size() + kHeadEnd.size() + text_bytes + entries * kMarkup + kTail.size();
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

void write_link_page(const char* output_name) {
  ReplacementFile file;
  if (!file.open(output_name))
    fail("Error making output");
  file.reserve(page_size_bound(link_storage.source.size(), link_storage.records.size()));
  const bool written = write_page_to_file(link_list, file, page_buffer);
  // The fields have been read from the link file for the last time; one
  // cut short meanwhile may have given zero bytes for what it lost.
  if (link_storage.source.cut_short()) {
    file.discard();
    link_storage.source.fail_unreadable();
  }
  if (!written || !file.commit()) {
    file.discard();
    fail("Error writing output");
  }
}
