#include "plain_links.h"

#include <bit>
#include <cstdint>

#include "compiler.h"
#include "text_bytes.h"
#include "title_key.h"

namespace {

// Where the line feeds, CRs and bytes that need the general rules stand in
// 64 bytes: bit i for the byte i places on.
struct BlockBits {
  std::uint64_t line_feeds;
  std::uint64_t crs;
  std::uint64_t others;  // NUL, Ctrl-Z and Shift Out; or just not 0 where there are any
};

BlockBits bits_bytewise(const char* p, std::size_t count) {
  BlockBits bits{0, 0, 0};
  for (std::size_t k = 0; k < count; ++k) {
    const char c = p[k];
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '\n')
      bits.line_feeds |= bit;
    else if (c == '\r')
      bits.crs |= bit;
    else if (c == '\0' || c == kCtrlZ || c == kShiftOut)
      bits.others |= bit;
  }
  return bits;
}

#ifdef COBWEAVE_SSE2
BlockBits bits_of_block(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
  const __m128i shift_out = _mm_set1_epi8(kShiftOut);
  __m128i v[4];
  for (int k = 0; k < 4; ++k)
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  const auto mask = [](__m128i m, int k) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
  };
  BlockBits bits{0, 0, 0};
  // CRs and the bytes that need the general rules are rare: their places
  // are worked out only in a block that holds any.
  __m128i crs = _mm_setzero_si128(), others = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    bits.line_feeds |= mask(_mm_cmpeq_epi8(v[k], lf), k);
    crs = _mm_or_si128(crs, _mm_cmpeq_epi8(v[k], cr));
    others = _mm_or_si128(others, _mm_or_si128(_mm_cmpeq_epi8(v[k], nul),
                                               _mm_or_si128(_mm_cmpeq_epi8(v[k], ctrl_z),
                                                            _mm_cmpeq_epi8(v[k], shift_out))));
  }
  if (_mm_movemask_epi8(others) != 0)
    bits.others = 1;
  if (_mm_movemask_epi8(crs) != 0) {
    for (int k = 0; k < 4; ++k)
      bits.crs |= mask(_mm_cmpeq_epi8(v[k], cr), k);
  }
  return bits;
}
#else
BlockBits bits_of_block(const char* p) { return bits_bytewise(p, 64); }
#endif

// True when a text is too large for the offsets of nodes.
bool too_large(std::uint64_t size) { return size > UINT32_MAX; }

// The longest line text a node can describe.
constexpr std::size_t kMostLineBytes = 255;

}  // namespace

bool read_plain_links(const char* text, std::size_t size, GrowingArray<LinkNode>& nodes,
                      TitleTally& tally) {
  if (too_large(size))
    return false;
  if (size > 0 && text[size - 1] != '\n')
    return false;
  // The line being cut, and the one or two of its entry before it.
  enum { kTitle, kUrl, kDescription } expect = kTitle;
  std::size_t line_start = 0;
  // What is known of the entry being cut, until its node is written.
  TitleKey key{0, 0};
  std::uint32_t title_at = 0;
  std::uint8_t title_size = 0, url_size = 0, form = 0;
  for (std::size_t base = 0; base < size; base += 64) {
    const std::size_t count = size - base < 64 ? size - base : 64;
    const BlockBits bits = count == 64 ? bits_of_block(text + base) : bits_bytewise(text + base, count);
    // A CR must stand right before a line feed; the text ends in a line
    // feed, so one in the last place of a block has a byte after it.
    const std::uint64_t next_is_lf =
        bits.line_feeds >> 1 | (count == 64 && text[base + 64] == '\n' ? std::uint64_t{1} << 63 : 0);
    if (bits.others != 0 || (bits.crs & ~next_is_lf) != 0)
      return false;
    for (std::uint64_t line_feeds = bits.line_feeds; line_feeds != 0; line_feeds &= line_feeds - 1) {
      const std::size_t end = base + static_cast<std::size_t>(std::countr_zero(line_feeds));
      const bool crlf = end > line_start && text[end - 1] == '\r';
      const std::size_t line_size = end - line_start - crlf;
      const std::size_t start = line_start;
      line_start = end + 1;
      if (line_size == 0) {
        if (expect == kTitle)
          continue;  // a blank line between entries
        return false;
      }
      if (line_size > kMostLineBytes)
        return false;
      switch (expect) {
        case kTitle:
          key = plain_title_key(text + start, line_size);
          title_at = static_cast<std::uint32_t>(start);
          title_size = static_cast<std::uint8_t>(line_size);
          form = crlf ? LinkNode::kInFile | LinkNode::kTitleCrLf : LinkNode::kInFile;
          expect = kUrl;
          break;
        case kUrl:
          url_size = static_cast<std::uint8_t>(line_size);
          form = static_cast<std::uint8_t>(form | (crlf ? LinkNode::kUrlCrLf : 0));
          expect = kDescription;
          break;
        case kDescription: {
          tally.add(key.high);
          LinkNode* node = nodes.append();
          node->key = key;
          node->at = title_at;
          node->title_size = title_size;
          node->url_size = url_size;
          node->description_size = static_cast<std::uint8_t>(line_size);
          node->form = form;
          expect = kTitle;
          break;
        }
      }
    }
  }
  return expect == kTitle;
}
