#include "plain_links.h"

#include <bit>
#include <cstdint>

#include "block_scan.h"
#include "compiler.h"
#include "text_bytes.h"
#include "title_key.h"

namespace {

// Where the line feeds and CRs stand in a block, and whether it holds any
// byte that needs the general rules.
struct BlockBits {
  std::uint64_t line_feeds;
  std::uint64_t crs;
  bool others;  // a NUL, Ctrl-Z or Shift Out
};

// Inlined, so that a whole block's bits are worked out from its bytes in
// registers, with no test for a short block.
COBWEAVE_ALWAYS_INLINE BlockBits bits_of(const TextBlock& block) {
  BlockBits bits{block.places_of('\n'), 0, block.holds_any('\0', kCtrlZ, kShiftOut)};
  // CRs are rare: their places are worked out only in a block that holds
  // any.
  if (block.holds_any('\r'))
    bits.crs = block.places_of('\r');
  return bits;
}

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
    const BlockBits bits =
        count == 64 ? bits_of(TextBlock(text + base)) : bits_of(TextBlock(text + base, count));
    // A CR must stand right before a line feed; the text ends in a line
    // feed, so one in the last place of a block has a byte after it.
    const std::uint64_t next_is_lf =
        bits.line_feeds >> 1 | (count == 64 && text[base + 64] == '\n' ? std::uint64_t{1} << 63 : 0);
    if (bits.others || (bits.crs & ~next_is_lf) != 0)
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
