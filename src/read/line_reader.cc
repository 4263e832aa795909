#include "read/line_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/entries/text_bytes.h"
#include "common/system/compiler.h"
#include "read/block_scan.h"

namespace {

// The first `c` in [from, end), or `end` when there is none.
const char* find_byte(const char* from, const char* end, char c) {
  const void* p = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return p ? static_cast<const char*>(p) : end;
}

// The bits of a block up to its first Ctrl-Z, written to `bits`; returns
// the place of that Ctrl-Z, or 64.  A CR right before a line feed in the
// same block marks that line feed as ending CR LF; any other CR, one in the
// last place included, is one of the others, as a NUL is.
COBWEAVE_ALWAYS_INLINE std::size_t scan_word(const TextBlock& block, LineReader::ScanBits& bits) {
  std::uint64_t line_feeds = block.places_of('\n');
  std::uint64_t crs = block.places_of('\r');
  std::uint64_t nuls = block.places_of('\0');
  const std::uint64_t ends = block.places_of(kCtrlZ);
  std::size_t stop = TextBlock::kBytes;
  if (ends != 0) {
    stop = static_cast<std::size_t>(std::countr_zero(ends));
    const std::uint64_t before = (std::uint64_t{1} << stop) - 1;
    line_feeds &= before;
    crs &= before;
    nuls &= before;
  }
  bits =
      LineReader::ScanBits{line_feeds, nuls | (crs & ~(line_feeds >> 1)), line_feeds & (crs << 1)};
  return stop;
}

}  // namespace

// Scans the `size` bytes at `p` in one pass, 64 bytes to a word of `bits`,
// up to its first Ctrl-Z, which ends the text.  Returns the place of that
// Ctrl-Z, or `size`.  Every word up to the one that holds the last byte
// before it is written, with no bits for the bytes past it.
std::size_t LineReader::scan_block(const char* p, std::size_t size, ScanBits* bits) {
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const std::size_t stop = scan_word(TextBlock(p + i), bits[i / 64]);
    if (stop < 64)
      return i + stop;
  }
  // The last few bytes of the block.
  if (i < size) {
    const std::size_t stop = scan_word(TextBlock(p + i, size - i), bits[i / 64]);
    if (stop < 64)
      return i + stop;
  }
  return size;
}

LineReader::LineReader(std::FILE* file, std::string name, std::size_t span_bytes,
                       std::size_t read_bytes)
    : file_(file),
      name_(std::move(name)),
      span_bytes_(span_bytes ? span_bytes : 1),
      read_bytes_(read_bytes ? read_bytes : 1) {
  // Reads go straight to our buffer; a second one inside stdio would only
  // cost a copy.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

LineReader::LineReader(std::string_view data, std::size_t span_bytes)
    : data_(data), span_bytes_(span_bytes ? span_bytes : 1) {}

LineReader::~LineReader() { close(); }

void LineReader::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Nothing more is read, whether the text was taken in or not.
  if (!loaded_) {
    loaded_ = true;
    pos_ = span_end_ = end_ = bytes_.data();
  }
  end_ = span_end_ = pos_;
  std::string().swap(scratch_);
  std::vector<ScanBits>().swap(bits_);
}

// Takes in the whole text, on the first read, so that running out of memory
// for it happens while reading, where it is handled.
void LineReader::load() {
  loaded_ = true;
  if (file_ != nullptr)
    bytes_ = LinkFileBytes::from_file(file_, name_, read_bytes_, &failed_, may_map_);
  else
    bytes_ = LinkFileBytes::from_bytes(data_);
  pos_ = span_end_ = bytes_.data();
  end_ = bytes_.data() + bytes_.size();
}

// Moves on to the span that starts at pos_: up to a block of text, ended
// after its last line feed, or stretched by further blocks to take in a
// longer line whole.  Each block is scanned once, for its line feeds, CRs
// and NULs and for a Ctrl-Z, which ends the text there; the bits of the
// last one are kept for the lines that end in it.
void LineReader::next_span() {
  span_end_ = end_;
  bits_base_ = end_;  // no bits, unless a block holds a line feed
  for (const char* from = pos_; from < end_;) {
    const std::size_t size = std::min(span_bytes_, static_cast<std::size_t>(end_ - from));
    const std::size_t words = (size + 63) / 64;
    if (bits_.size() < words)
      bits_.resize(words);
    const std::size_t scanned = scan_block(from, size, bits_.data());
    if (scanned < size)
      end_ = from + scanned;
    const std::size_t used = (scanned + 63) / 64;
    for (std::size_t w = used; w-- > 0;) {
      if (bits_[w].line_feeds != 0) {
        bits_base_ = from;
        span_end_ = from + 64 * w + (63 - std::countl_zero(bits_[w].line_feeds)) + 1;
        return;
      }
    }
    from += scanned;
  }
  span_end_ = end_;
  bits_base_ = end_;
}

// Any line that read_plain_line leaves: the first of a span, a line with a
// NUL or CRs in it, a line that runs past the bits of a block, and the last
// line when it has no line feed.
bool LineReader::read_other_line(TextLine& line) {
  if (!loaded_)
    load();
  if (pos_ == span_end_) {
    if (pos_ == end_) {
      eof_ = true;
      return false;
    }
    next_span();
    if (read_plain_line(line))
      return true;
  }
  const char* start = pos_;
  const char* lf = static_cast<const char*>(
      std::memchr(start, '\n', static_cast<std::size_t>(span_end_ - start)));
  const char* stop = lf != nullptr ? lf : span_end_;
  pos_ = lf != nullptr ? lf + 1 : span_end_;
  const char* first_cr = find_byte(start, stop, '\r');
  TextLine got;
  got.line_feed = lf != nullptr;
  got.holds_nul = find_byte(start, stop, '\0') != stop;
  if (first_cr == stop) {
    got.text = std::string_view(start, static_cast<std::size_t>(stop - start));
    got.in_source = got.line_feed;
  } else if (got.line_feed && first_cr == lf - 1) {
    got.text = std::string_view(start, static_cast<std::size_t>(first_cr - start));
    got.in_source = true;
  } else {
    scratch_.clear();
    for (const char* p = start; p < stop;) {
      const char* cr = find_byte(p, stop, '\r');
      scratch_.append(p, static_cast<std::size_t>(cr - p));
      p = cr + (cr < stop);
    }
    got.text = scratch_;
  }
  if (!got.line_feed) {
    // The last line, cut short by the end of the file.
    eof_ = true;
    if (got.text.empty())
      return false;  // nothing but carriage returns
  }
  line = got;
  return true;
}
