#include "page_writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define COBWEAVE_SSE2 1
#endif

#include "prefetch.h"
#include "replace_file.h"
#include "messages.h"

// The scanners below read whole blocks of 16 or 32 bytes, some of which may
// lie past the end of the field's allocation.  Such a read never leaves the
// memory page of a byte known to be there, so it cannot fault; but the
// address sanitizer, which watches allocations and not pages, would object.
#if defined(__clang__) || defined(__GNUC__)
#define COBWEAVE_READS_WHOLE_BLOCKS __attribute__((no_sanitize_address))
#else
#define COBWEAVE_READS_WHOLE_BLOCKS
#endif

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

bool is_stop(char c) { return c == '\0' || c == '\n' || c == '\r' || c == '\x0e'; }

#ifdef COBWEAVE_SSE2
// The smallest page size of any system we run on.  Memory is mapped in
// whole pages, so every byte of a page holding a byte of a field may be read.
constexpr std::uintptr_t kPageSize = 4096;

std::uintptr_t page_offset(const char* p) {
  return reinterpret_cast<std::uintptr_t>(p) & (kPageSize - 1);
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

}  // namespace

COBWEAVE_READS_WHOLE_BLOCKS
std::size_t field_length(const char* field) {
#ifdef COBWEAVE_SSE2
  // Aligned blocks never cross a page.  The first one may start before the
  // field; its bits for those bytes are dropped.
  const unsigned skip = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(field) & 15);
  const char* block = field - skip;
  unsigned stops = stop_bits(_mm_load_si128(reinterpret_cast<const __m128i*>(block))) >> skip;
  while (stops == 0) {
    block += 16;
    stops = stop_bits(_mm_load_si128(reinterpret_cast<const __m128i*>(block)));
    if (stops != 0)
      return static_cast<std::size_t>(block - field) + std::countr_zero(stops);
  }
  return std::countr_zero(stops);
#else
  std::size_t n = 0;
  while (!is_stop(field[n]))
    ++n;
  return n;
#endif
}

namespace {

std::string_view field_text(const char* field) { return {field, field_length(field)}; }

// Copies the text of `field` to `to`, and returns the end of the copy; null
// when the copy would run past `limit`, with some of it done.  Works 32
// bytes at a time, storing whole blocks, so that it may write up to 32 bytes
// past `limit` and past the end it returns.
COBWEAVE_READS_WHOLE_BLOCKS inline char* copy_field(char* to, const char* field,
                                                    const char* limit) {
  for (;;) {
    if (to > limit)
      return nullptr;
#ifdef COBWEAVE_SSE2
    if (page_offset(field) <= kPageSize - 32) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), high);
      if (const unsigned stops = stop_bits(low) | stop_bits(high) << 16)
        return to + std::countr_zero(stops);
      field += 32;
      to += 32;
      continue;
    }
#endif
    // A block from here could reach into the next page, which need not
    // exist: go byte by byte over the next 32 bytes.
    for (int i = 0; i < 32; ++i) {
      if (is_stop(*field))
        return to;
      *to++ = *field++;
    }
  }
}

// A field standing for a description that is not shown: empty, and padded
// so that a block read of it stays within the array.
alignas(32) constexpr char kNoField[32] = {};

// Writes one entry line.  Most lines are laid out in one go in room the sink
// sets aside for lines; a longer one goes piece by piece.
template <typename Sink>
void emit_entry(Sink& out, const LinkRecord& record) {
  constexpr std::size_t kLineRoom = Sink::kLineRoom;
  const bool shown = record.description[0] != '*';
  const char* description = shown ? record.description : kNoField;
  char* const start = out.room(kLineRoom);
  const char* const limit = start + kLineRoom;
  char* to = start;
  std::memcpy(to, kAnchorStart.data(), kAnchorStart.size());
  if ((to = copy_field(to + kAnchorStart.size(), record.url, limit))) {
    std::memcpy(to, kAnchorText.data(), kAnchorText.size());
    if ((to = copy_field(to + kAnchorText.size(), record.title, limit))) {
      // The blank is always stored, and kept only before a shown text.
      std::memcpy(to, "</A> ", 5);
      if ((to = copy_field(to + kAnchorEnd.size() + shown, description, limit))) {
        std::memcpy(to, kEntryEnd.data(), kEntryEnd.size());
        out.fill_to(to + kEntryEnd.size());
        return;
      }
    }
  }
  const std::string_view blank = shown ? kBlank : kNothing;
  for (std::string_view piece : {kAnchorStart, field_text(record.url), kAnchorText,
                                 field_text(record.title), kAnchorEnd, blank,
                                 std::string_view(description, field_length(description)),
                                 kEntryEnd})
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

// Room past the end of what a sink hands out, for the whole-block stores of
// copy_field (up to 32 bytes past the limit) and the fixed pieces that
// follow a field (up to 6 more).
constexpr std::size_t kSpill = 64;

// Builds the page in a string.
class StringSink {
 public:
  static constexpr std::size_t kLineRoom = 4096;

  explicit StringSink(std::string& page) : page_(page), used_(page.size()) {}
  ~StringSink() { page_.resize(used_); }

  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }

  // At least `size` + kSpill bytes to write at the end of the page.
  char* room(std::size_t size) {
    if (page_.size() - used_ < size + kSpill)
      page_.resize(std::max(2 * page_.size(), used_ + size + kSpill));
    return page_.data() + used_;
  }
  // Takes what was written from room() up to `end` into the page.
  void fill_to(const char* end) { used_ = static_cast<std::size_t>(end - page_.data()); }

 private:
  std::string& page_;
  std::size_t used_;
};

// Gathers the page in one large buffer and hands it to the file in few,
// large writes.  After the first failed write it writes nothing more.
class FileSink {
 public:
  static constexpr std::size_t kLineRoom = 4096;

  explicit FileSink(ReplacementFile& file) : file_(file) {}

  void put(std::string_view text) {
    if (text.size() > kBufferSize - used_) {
      flush();
      if (text.size() > kBufferSize) {
        ok_ = ok_ && file_.write(text.data(), text.size());
        return;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }

  // At least kLineRoom + kSpill bytes to write at the end of the buffer.
  char* room(std::size_t) {
    if (kBufferSize - used_ < kLineRoom)
      flush();
    return buffer_ + used_;
  }
  // Takes what was written from room() up to `end` into the buffer.
  void fill_to(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

  void flush() {
    ok_ = ok_ && file_.write(buffer_, used_);
    used_ = 0;
  }

  bool ok() const { return ok_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;

  ReplacementFile& file_;
  std::size_t used_ = 0;
  bool ok_ = true;
  static char buffer_[kBufferSize + kSpill];
};

char FileSink::buffer_[kBufferSize + kSpill];

}  // namespace

void format_link_page(const LinkList& list, std::string& page) {
  StringSink sink(page);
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
