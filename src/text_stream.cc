#include "text_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr char kCtrlZ = 0x1A;

}  // namespace

TextInput::TextInput(std::FILE* file, std::string name, std::size_t block_size)
    : file_(file), name_(std::move(name)), block_size_(block_size ? block_size : 1) {
  // The block is our buffer; a second one inside stdio would only cost a copy.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

TextInput::TextInput(std::string_view data, std::size_t block_size)
    : data_(data), block_size_(block_size ? block_size : 1) {}

TextInput::~TextInput() { close(); }

void TextInput::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  source_done_ = true;
  pos_ = end_ = 0;
  // The read block is not needed again; the memory serves the ordering.
  std::vector<char>().swap(block_);
  std::string().swap(long_line_);
}

std::size_t TextInput::read_raw(char* to, std::size_t size) {
  if (file_ == nullptr) {
    std::size_t n = std::min(size, data_.size());
    if (n > 0)
      std::memcpy(to, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  std::size_t n = std::fread(to, 1, size, file_);
  if (n < size && std::ferror(file_))
    failed_ = true;
  return n;
}

bool TextInput::refill() {
  // The block is made on first use, so that running out of memory for it
  // happens while reading, where it is handled.
  if (block_.empty() && !source_done_)
    block_.resize(block_size_);
  while (!source_done_) {
    std::size_t n = read_raw(block_.data(), block_.size());
    if (n == 0 || failed_) {
      // A failed read ends the file; what came before it still counts.
      source_done_ = true;
      if (n == 0)
        return false;
    }
    bool ended = false;
    n = apply_input_rules(block_.data(), n, &ended);
    if (ended)
      source_done_ = true;
    pos_ = 0;
    end_ = n;
    may_hold_nul_ = std::memchr(block_.data(), '\0', n) != nullptr;
    if (n > 0)
      return true;
  }
  return false;
}

bool TextInput::read_line_across_blocks(std::string_view& line) {
  if (eof_)
    return false;
  bool spans_blocks = false;
  for (;;) {
    if (pos_ == end_ && !refill()) {
      eof_ = true;
      if (!spans_blocks)
        return false;
      line = long_line_;
      may_hold_nul_ = true;
      return true;
    }
    const char* start = block_.data() + pos_;
    std::size_t avail = end_ - pos_;
    const void* lf = std::memchr(start, '\n', avail);
    if (lf != nullptr) {
      std::size_t n = static_cast<const char*>(lf) + 1 - start;
      pos_ += n;
      if (!spans_blocks) {
        line = std::string_view(start, n);
        return true;
      }
      long_line_.append(start, n);
      line = long_line_;
      may_hold_nul_ = true;
      return true;
    }
    if (!spans_blocks) {
      long_line_.clear();
      spans_blocks = true;
    }
    long_line_.append(start, avail);
    pos_ = end_;
  }
}

std::size_t apply_input_rules(char* text, std::size_t size, bool* ended) {
  *ended = false;
  if (void* z = std::memchr(text, kCtrlZ, size)) {
    size = static_cast<std::size_t>(static_cast<char*>(z) - text);
    *ended = true;
  }
  char* cr = static_cast<char*>(std::memchr(text, '\r', size));
  if (cr == nullptr)
    return size;
  char* out = cr;
  const char* in = cr + 1;
  const char* end = text + size;
  while (in < end) {
    const char* next =
        static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
    std::size_t n = static_cast<std::size_t>((next ? next : end) - in);
    std::memmove(out, in, n);
    out += n;
    if (next == nullptr)
      break;
    in = next + 1;
  }
  return static_cast<std::size_t>(out - text);
}

void append_crlf(std::string& out, std::string_view text) {
  for (;;) {
    std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.append(text);
      return;
    }
    out.append(text.data(), lf);
    out.append("\r\n", 2);
    text.remove_prefix(lf + 1);
  }
}

namespace {

void vreport(const char* format, std::va_list args) {
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0)
    return;
  std::string text;
  if (static_cast<std::size_t>(n) < sizeof small) {
    append_crlf(text, std::string_view(small, static_cast<std::size_t>(n)));
  } else {
    std::string wide(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(wide.data(), wide.size(), format, args);
    wide.resize(static_cast<std::size_t>(n));
    append_crlf(text, wide);
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void report(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
}

void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport(format, args);
  va_end(args);
  std::exit(1);
}

void fail_out_of_memory() {
  // No formatting and no allocation: there may be no memory left for either.
  static const char kMessage[] = "Ran out of memory.";
  std::fwrite(kMessage, 1, sizeof kMessage - 1, stderr);
  std::fflush(stderr);
  std::exit(1);
}

void prepare_standard_streams() {
#ifdef _WIN32
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}
