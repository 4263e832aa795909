#include "text_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "signals.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char kCtrlZ = 0x1A;

const char* find_byte(const char* from, const char* end, char c) {
  const void* p = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return p ? static_cast<const char*>(p) : end;
}

// A buffer of `size` bytes, uninitialised.
char* new_buffer(std::size_t size) { return static_cast<char*>(::operator new(size)); }

#ifndef _WIN32
// Maps the `size` bytes of the open file `fd`, followed by at least one
// zero byte: the mapping sits at the start of a span of zero pages one page
// longer than the file.  Null when the system cannot map it.
char* map_file(int fd, std::size_t size, std::size_t* mapped) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - 2 * page)
    return nullptr;
  const std::size_t span = (size + page - 1) / page * page + page;
  void* base = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED)
    return nullptr;
  if (mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    munmap(base, span);
    return nullptr;
  }
  *mapped = span;
  return static_cast<char*>(base);
}
#endif

// The size of an open file when it is a regular one, else 0.
std::size_t regular_size(std::FILE* file) {
#ifdef _WIN32
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFREG) && st.st_size > 0 &&
      static_cast<unsigned long long>(st.st_size) < SIZE_MAX)
    return static_cast<std::size_t>(st.st_size);
#else
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) < SIZE_MAX)
    return static_cast<std::size_t>(st.st_size);
#endif
  return 0;
}

}  // namespace

InputText& InputText::operator=(InputText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void InputText::release() {
  if (data_ != nullptr) {
#ifndef _WIN32
    if (mapped_ != 0)
      munmap(data_, mapped_);
    else
#endif
      ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
}

InputText InputText::from_file(std::FILE* file, const std::string& name, std::size_t reads,
                               bool* failed) {
  *failed = false;
  InputText text;
  const std::size_t size = regular_size(file);
#ifndef _WIN32
  if (size > 0) {
    if (char* p = map_file(fileno(file), size, &text.mapped_)) {
      // A mapped file can fail to give its pages when it is cut short, or
      // on an I/O error, while it is being read: the run then ends as a
      // read error does.
      std::string message;
      append_crlf(message, "Cannot read input file " + name + ".\n");
      report_input_fault_on_signal(message);
      text.data_ = p;
      text.size_ = size;
      return text;
    }
  }
#else
  (void)name;
#endif
  // Read in pieces into a buffer that grows as needed, up to the first
  // Ctrl-Z, past which nothing counts: the source may be endless.  A file
  // of known size gets a buffer that size, and a probe for more.
  std::size_t capacity = size > 0 ? size + 1 : reads + 1;
  text.data_ = new_buffer(capacity);
  for (;;) {
    if (text.size_ + 1 == capacity) {
      char probe;
      if (std::fread(&probe, 1, 1, file) == 0) {
        *failed = std::ferror(file) != 0;
        break;
      }
      if (capacity > SIZE_MAX / 2)
        throw std::bad_alloc();
      char* bigger = new_buffer(2 * capacity);
      std::memcpy(bigger, text.data_, text.size_);
      ::operator delete(text.data_);
      text.data_ = bigger;
      capacity *= 2;
      text.data_[text.size_++] = probe;
      if (probe == kCtrlZ)
        break;
    }
    char* to = text.data_ + text.size_;
    std::size_t want = std::min(reads, capacity - 1 - text.size_);
    std::size_t n = std::fread(to, 1, want, file);
    text.size_ += n;
    if (std::memchr(to, kCtrlZ, n) != nullptr)
      break;
    if (n < want) {
      *failed = std::ferror(file) != 0;
      break;
    }
  }
  text.data_[text.size_] = '\0';
  return text;
}

InputText InputText::from_bytes(std::string_view data) {
  InputText text;
  text.data_ = new_buffer(data.size() + 1);
  if (!data.empty())
    std::memcpy(text.data_, data.data(), data.size());
  text.data_[data.size()] = '\0';
  text.size_ = data.size();
  return text;
}

TextInput::TextInput(std::FILE* file, std::string name, std::size_t block_size)
    : file_(file), name_(std::move(name)), block_size_(block_size ? block_size : 1) {
  // Reads go straight to our buffer; a second one inside stdio would only
  // cost a copy.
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
  // Nothing more is read, whether the text was taken in or not.
  if (!loaded_) {
    loaded_ = true;
    pos_ = span_end_ = end_ = next_cr_ = next_nul_ = text_.data();
  }
  end_ = span_end_ = pos_;
  std::string().swap(scratch_);
}

// Takes in the whole text, on the first read, so that running out of memory
// for it happens while reading, where it is handled.
void TextInput::load() {
  loaded_ = true;
  if (file_ != nullptr)
    text_ = InputText::from_file(file_, name_, block_size_, &failed_);
  else
    text_ = InputText::from_bytes(data_);
  pos_ = span_end_ = next_cr_ = next_nul_ = text_.data();
  end_ = text_.data() + text_.size();
}

// Moves on to the span that starts at pos_: up to a block of text, ended
// after its last line feed, or stretched to take in a longer line whole.
// The span is checked for a Ctrl-Z, which ends the text there, and its first
// CR and NUL are found.
void TextInput::next_span() {
  const char* start = pos_;
  const char* limit = start;
  const char* last_lf = nullptr;
  while (limit < end_ && last_lf == nullptr) {
    const char* from = limit;
    limit = from + std::min(block_size_, static_cast<std::size_t>(end_ - from));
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

bool TextInput::read_other_line(TextLine& line) {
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
  deliver_message(text.data(), text.size());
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
