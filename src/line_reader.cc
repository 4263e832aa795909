#include "line_reader.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

constexpr char kCtrlZ = 0x1A;

const char* find_byte(const char* from, const char* end, char c) {
  const void* p = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return p ? static_cast<const char*>(p) : end;
}

}  // namespace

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
    pos_ = span_end_ = end_ = next_cr_ = next_nul_ = bytes_.data();
  }
  end_ = span_end_ = pos_;
  std::string().swap(scratch_);
}

// Takes in the whole text, on the first read, so that running out of memory
// for it happens while reading, where it is handled.
void LineReader::load() {
  loaded_ = true;
  if (file_ != nullptr)
    bytes_ = LinkFileBytes::from_file(file_, name_, read_bytes_, &failed_, page_path_);
  else
    bytes_ = LinkFileBytes::from_bytes(data_);
  pos_ = span_end_ = next_cr_ = next_nul_ = bytes_.data();
  end_ = bytes_.data() + bytes_.size();
}

// Moves on to the span that starts at pos_: up to a block of text, ended
// after its last line feed, or stretched to take in a longer line whole.
// The span is checked for a Ctrl-Z, which ends the text there, and its first
// CR and NUL are found.
void LineReader::next_span() {
  const char* start = pos_;
  const char* limit = start;
  const char* last_lf = nullptr;
  while (limit < end_ && last_lf == nullptr) {
    const char* from = limit;
    limit = from + std::min(span_bytes_, static_cast<std::size_t>(end_ - from));
    const char* z = find_byte(from, limit, kCtrlZ);
    if (z != limit)
      end_ = limit = z;
    for (const char* p = limit; p > from;) {
      if (*--p == '\n') {
        last_lf = p;
        break;
      }
    }
  }
  span_end_ = last_lf != nullptr ? last_lf + 1 : end_;
  next_cr_ = find_byte(start, span_end_, '\r');
  next_nul_ = find_byte(start, span_end_, '\0');
}

bool LineReader::read_other_line(TextLine& line) {
  if (!loaded_)
    load();
  if (pos_ == span_end_) {
    if (pos_ == end_) {
      eof_ = true;
      return false;
    }
    next_span();
  }
  const char* start = pos_;
  const char* lf = static_cast<const char*>(
      std::memchr(start, '\n', static_cast<std::size_t>(span_end_ - start)));
  const char* stop = lf != nullptr ? lf : span_end_;
  pos_ = lf != nullptr ? lf + 1 : span_end_;
  const bool holds_nul = next_nul_ < stop;
  if (next_nul_ < pos_)
    next_nul_ = find_byte(pos_, span_end_, '\0');
  TextLine got;
  got.line_feed = lf != nullptr;
  got.holds_nul = holds_nul;
  if (next_cr_ >= stop) {
    got.text = std::string_view(start, static_cast<std::size_t>(stop - start));
    got.in_source = got.line_feed;
  } else if (got.line_feed && next_cr_ == lf - 1) {
    got.text = std::string_view(start, static_cast<std::size_t>(next_cr_ - start));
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
  if (next_cr_ < pos_)
    next_cr_ = find_byte(pos_, span_end_, '\r');
  if (!got.line_feed) {
    // The last line, cut short by the end of the file.
    eof_ = true;
    if (got.text.empty())
      return false;  // nothing but carriage returns
  }
  line = got;
  return true;
}
