// The line reader: the link file read as a DOS text stream, one line at a
// time, with the line-end rules carried out by our own code so that every
// build reads the same lines.  Reading drops every carriage return and stops
// for good at the first Ctrl-Z byte.
#ifndef COBWEAVE_LINE_READER_H_
#define COBWEAVE_LINE_READER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "read/link_file/link_file_bytes.h"

// A line as the reader sees it, after the input rules: carriage returns
// dropped and the line feed taken off.
struct TextLine {
  std::string_view text;   // without the line feed; may hold NUL bytes
  bool line_feed = false;  // the line ended in a line feed
  bool holds_nul = false;  // text holds a NUL byte
  // The text stands in the input's text as it is, followed there by its
  // line feed or by CR LF, so that it can be kept by pointing at it: read up
  // to the first NUL, CR or LF, it gives the text as NUL-ended text
  // handling sees it.
  bool in_source = false;
};

// LineReader reads a file (or a byte string, for tests and fuzzing) as a text
// stream, one line at a time.  It exists so that the reader sees the same
// lines on every platform, and so that most lines can be kept where they
// stand in the input's text instead of being copied.  The input rules are
// applied as the lines go by: a Ctrl-Z ends the text for good, and a line
// holding carriage returns other than one right before its line feed is
// handed out as a copy without them.
class LineReader {
 public:
  // The most bytes the input rules are checked over at a time: a block,
  // small enough that it and its bits stay in the processor's cache while
  // its lines are cut.
  static constexpr std::size_t kSpanBytes = 64 << 10;

  // Takes ownership of `file` (opened in binary mode); `name` is used in
  // messages.  `read_bytes` is the most that one read of a file that cannot
  // be mapped asks for.
  LineReader(std::FILE* file, std::string name, std::size_t span_bytes = kSpanBytes,
             std::size_t read_bytes = LinkFileBytes::kReadBytes);
  // Reads from a copy of `data`.
  explicit LineReader(std::string_view data, std::size_t span_bytes = kSpanBytes);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into `line`.  Its text stays valid until the next
  // call, or, when it is in_source, as long as the input's text.  Returns
  // false, leaves `line` untouched and raises the end-of-file indication
  // when the end of the file comes before any byte of a line.  A line cut
  // short by the end of the file raises the indication too; a line that
  // ends in a line feed never does, even when that line feed is the last
  // byte of the file.  A read error counts as the end of the file and is
  // remembered in failed().  Throws std::bad_alloc when memory runs out.
  bool read_text_line(TextLine& line) { return read_plain_line(line) || read_other_line(line); }

  // Has the file read rather than mapped, as run control decides where the
  // mapped file could not be replaced by the page.  Called before the first
  // read.
  void set_may_map(bool may_map) { may_map_ = may_map; }

  bool eof() const { return eof_; }
  bool failed() const { return failed_; }
  const std::string& name() const { return name_; }

  // Closes the file; later reads see the end of the file.  The text read
  // stays.
  void close();

  // The whole of the input's bytes, taken in on the first call or read.
  // Lines read afterwards still start at the beginning.  Throws
  // std::bad_alloc when memory runs out.
  const LinkFileBytes& text() {
    if (!loaded_)
      load();
    return bytes_;
  }

  // Hands over the link file's bytes, which in_source lines point into.
  LinkFileBytes take_bytes() { return std::move(bytes_); }

  // Where the line feeds, CRs and NULs stand in 64 bytes of a block: bit i
  // for the byte i places on.
  struct ScanBits {
    std::uint64_t line_feeds;
    std::uint64_t others;     // NULs, and CRs but those of CR LF
    std::uint64_t crlf_ends;  // the line feeds of CR LF
  };

 private:
  // Reads the next line when it ends in a line feed within the bits of the
  // current block, and holds no CR but perhaps one right before the line
  // feed and no NUL byte: most lines.  False, reading nothing, for any
  // other line.
  bool read_plain_line(TextLine& line) {
    if (pos_ >= span_end_ || pos_ < bits_base_)
      return false;
    std::size_t at = static_cast<std::size_t>(pos_ - bits_base_);
    const ScanBits* word = bits_.data() + at / 64;
    // Bit k of these stands for the byte at `at` + k.
    std::uint64_t line_feeds = word->line_feeds >> (at % 64);
    std::uint64_t others = word->others >> (at % 64);
    // The line feed that ends the span is among the bits, so the line ends
    // before they do.
    while (line_feeds == 0) {
      if (others != 0)
        return false;
      ++word;
      at = (at | 63) + 1;
      line_feeds = word->line_feeds;
      others = word->others;
    }
    const int n = std::countr_zero(line_feeds);
    if ((others & ((std::uint64_t{1} << n) - 1)) != 0)
      return false;
    const char* line_feed = bits_base_ + at + n;
    const char* text_end = line_feed - ((word->crlf_ends >> (at % 64 + n)) & 1);
    line.text = std::string_view(pos_, static_cast<std::size_t>(text_end - pos_));
    line.line_feed = true;
    line.holds_nul = false;
    line.in_source = true;
    pos_ = line_feed + 1;
    return true;
  }

  // Scans the `size` bytes at `p` into `bits`; see line_reader.cc.
  static std::size_t scan_block(const char* p, std::size_t size, ScanBits* bits);
  void load();
  void next_span();
  bool read_other_line(TextLine& line);

  std::FILE* file_ = nullptr;
  std::string_view data_;  // the source when there is no file
  std::string name_;
  bool may_map_ = true;
  std::size_t span_bytes_;
  std::size_t read_bytes_ = LinkFileBytes::kReadBytes;
  LinkFileBytes bytes_;
  bool loaded_ = false;
  // The text is read in spans that end after a line feed, or at the end.
  // A span is made of blocks of span_bytes_, one or more: a block without a
  // line feed stretches it.  The last block is scanned into bits_.
  const char* pos_ = nullptr;        // next unread byte
  const char* span_end_ = nullptr;   // end of the current span
  const char* end_ = nullptr;        // end of the text: its size, or its first Ctrl-Z
  const char* bits_base_ = nullptr;  // the byte that bit 0 of bits_ stands for
  std::vector<ScanBits> bits_;       // the last block of the span
  std::string scratch_;              // a line with its carriage returns dropped
  bool eof_ = false;
  bool failed_ = false;
};

#endif  // COBWEAVE_LINE_READER_H_
