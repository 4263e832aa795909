#include "read/plain_links.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/entries/text_bytes.h"
#include "common/entries/title_key.h"
#include "common/system/compiler.h"
#include "read/block_scan.h"

namespace {

// Where the line feeds and CRs stand in a block, and whether it holds any
// byte that needs the general rules.
struct BlockBits {
  std::uint64_t line_feeds;
  std::uint64_t crs;
  bool others;  // a NUL, Ctrl-Z or Shift Out
};

// Inlined, so that a block's bits are worked out from its bytes in
// registers.
COBWEAVE_ALWAYS_INLINE BlockBits bits_of(const TextBlock& block) {
  BlockBits bits{block.places_of('\n'), 0, block.holds_any('\0', kCtrlZ, kShiftOut)};
  // CRs are rare: their places are worked out only in a block that holds
  // any.
  if (block.holds_any('\r'))
    bits.crs = block.places_of('\r');
  return bits;
}

// The line feeds of the block at `block` into `line_feeds`; false when the
// block breaks the plain form, by a byte that needs the general rules or a
// CR that is not right before a line feed.  The byte after the block is
// there to be read.
COBWEAVE_ALWAYS_INLINE bool plain_block(const char* block, std::uint64_t& line_feeds) {
  const BlockBits bits = bits_of(TextBlock(block));
  constexpr std::uint64_t kLastPlace = std::uint64_t{1} << (TextBlock::kBytes - 1);
  const std::uint64_t next_is_lf =
      bits.line_feeds >> 1 | (block[TextBlock::kBytes] == '\n' ? kLastPlace : 0);
  line_feeds = bits.line_feeds;
  return !bits.others && (bits.crs & ~next_is_lf) == 0;
}

// PlainEntries makes the nodes of the entries of a text in the plain form
// from its lines, given one by one: three lines an entry, blank lines only
// before titles.
class PlainEntries {
 public:
  PlainEntries(const char* text, GrowingArray<LinkNode>& nodes, TitleTally& tally)
      : text_(text), nodes_(nodes), tally_(tally) {}

  // Takes the line that the line feed at `end` ends; false when it breaks
  // the plain form.  Throws std::bad_alloc.
  COBWEAVE_ALWAYS_INLINE bool take_line(std::size_t end) {
    const bool crlf = end > line_start_ && text_[end - 1] == '\r';
    const std::size_t size = end - line_start_ - crlf;
    const std::size_t start = line_start_;
    line_start_ = end + 1;
    if (size == 0)
      return expect_ == kTitle;  // a blank line between entries, or a field left empty
    if (size > LinkNode::kMostLineBytes)
      return false;
    take_field(start, static_cast<LinkNode::LineSize>(size), crlf);
    return true;
  }

  // True when the lines so far end with a whole entry.
  bool between_entries() const { return expect_ == kTitle; }

 private:
  // Takes the `size` bytes at `start` as the next field of the entry.
  COBWEAVE_ALWAYS_INLINE void take_field(std::size_t start, LinkNode::LineSize size, bool crlf) {
    switch (expect_) {
      case kTitle:
        node_.key = plain_title_key(text_ + start, size);
        node_.place = static_cast<LinkNode::Place>(start);
        node_.title_size = size;
        node_.flags = crlf ? LinkNode::kInFile | LinkNode::kTitleCrLf : LinkNode::kInFile;
        expect_ = kUrl;
        break;
      case kUrl:
        node_.url_size = size;
        node_.flags = static_cast<std::uint8_t>(node_.flags | (crlf ? LinkNode::kUrlCrLf : 0));
        expect_ = kDescription;
        break;
      case kDescription:
        node_.description_size = size;
        tally_.add(node_.key.high);
        *nodes_.append() = node_;
        expect_ = kTitle;
        break;
    }
  }

  const char* const text_;
  GrowingArray<LinkNode>& nodes_;
  TitleTally& tally_;
  std::size_t line_start_ = 0;
  // The line being cut, and the one or two of its entry before it.
  enum { kTitle, kUrl, kDescription } expect_ = kTitle;
  LinkNode node_{};  // what is known of the entry being cut, until its node is written
};

}  // namespace

bool read_plain_links(const char* text, std::size_t size, GrowingArray<LinkNode>& nodes,
                      TitleTally& tally) {
  if (size > LinkNode::kMostPlaces || (size > 0 && text[size - 1] != '\n'))
    return false;
  PlainEntries entries(text, nodes, tally);
  for (std::size_t base = 0; base < size; base += TextBlock::kBytes) {
    // A last block that is short is scanned whole from a copy padded with
    // blanks, which the plain form gives no meaning: the text ends in a
    // line feed, so no line runs into them.
    const char* block = text + base;
    char last[TextBlock::kBytes + 1];
    if (size - base < TextBlock::kBytes) {
      std::memset(last, ' ', sizeof last);
      std::memcpy(last, block, size - base);
      block = last;
    }
    std::uint64_t line_feeds;
    if (!plain_block(block, line_feeds))
      return false;
    for (; line_feeds != 0; line_feeds &= line_feeds - 1) {
      if (!entries.take_line(base + static_cast<std::size_t>(std::countr_zero(line_feeds))))
        return false;
    }
  }
  return entries.between_entries();
}
