// Text streams with the line-end rules of a DOS console program, carried out
// by our own code so that every build reads and writes the same bytes.
//
// Reading drops every carriage return and stops for good at the first Ctrl-Z
// byte.  Writing, on standard error and in the page, turns every line feed
// into CR LF.
#ifndef COBWEAVE_TEXT_STREAM_H_
#define COBWEAVE_TEXT_STREAM_H_

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// TextInput reads a file (or a byte string, for tests and fuzzing) as a text
// stream, one line at a time.  It exists so that the reader sees the same
// lines on every platform, and so that it can hand out most lines as views
// into a large read block instead of copying them into a line buffer first.
class TextInput {
 public:
  static constexpr std::size_t kDefaultBlockSize = 1 << 20;

  // Takes ownership of `file` (opened in binary mode); `name` is used in
  // messages.
  TextInput(std::FILE* file, std::string name,
            std::size_t block_size = kDefaultBlockSize);
  // Reads from `data`, which must outlive the TextInput.
  explicit TextInput(std::string_view data,
                     std::size_t block_size = kDefaultBlockSize);
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // Reads the next line, its line feed included when it has one, into
  // `line`.  The view stays valid until the next call.  Returns false, leaves
  // `line` untouched and raises the end-of-file indication when the end of
  // the file comes before any byte of a line.  A line cut short by the end of
  // the file raises the indication too; a line that ends in a line feed never
  // does, even when that line feed is the last byte of the file.  A read
  // error counts as the end of the file and is remembered in failed().
  bool read_text_line(std::string_view& line) {
    // Most lines lie whole within the current block.
    if (pos_ < end_) {
      const char* start = block_.data() + pos_;
      if (const void* lf = std::memchr(start, '\n', end_ - pos_)) {
        std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) + 1 - start);
        pos_ += n;
        line = std::string_view(start, n);
        return true;
      }
    }
    return read_line_across_blocks(line);
  }

  // False when no line handed out since the last block was read holds a
  // NUL byte, which spares the caller a search for one.
  bool may_hold_nul() const { return may_hold_nul_; }

  bool eof() const { return eof_; }
  bool failed() const { return failed_; }
  const std::string& name() const { return name_; }

  // Closes the file; later reads see the end of the file.
  void close();

 private:
  // Brings the next block of text into block_, after the text-stream rules.
  // Returns false when nothing is left.
  bool refill();
  bool read_line_across_blocks(std::string_view& line);
  std::size_t read_raw(char* to, std::size_t size);

  std::FILE* file_ = nullptr;
  std::string_view data_;  // the source when there is no file
  std::string name_;
  std::size_t block_size_;
  std::vector<char> block_;
  std::size_t pos_ = 0;     // next unread byte of block_
  std::size_t end_ = 0;     // end of the text in block_
  std::string long_line_;   // a line that does not fit in one block
  bool source_done_ = false;  // the source has nothing more to give
  bool eof_ = false;
  bool failed_ = false;
  bool may_hold_nul_ = true;
};

// Applies the text rules to a block in place: cuts it at the first Ctrl-Z
// (setting *ended) and drops every carriage return.  Returns the new size.
std::size_t apply_input_rules(char* text, std::size_t size, bool* ended);

// Appends `text` to `out` with every line feed turned into CR LF.
void append_crlf(std::string& out, std::string_view text);

// Writes a message to standard error at once, formatted as printf does, with
// line feeds written as CR LF.
void report(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes the message and ends the process with status 1.
[[noreturn]] void fail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Ends the process after memory ran out.
[[noreturn]] void fail_out_of_memory();

// Puts standard error into binary mode where the platform has text mode, so
// that the CR LF written by report() reaches it unchanged.
void prepare_standard_streams();

#endif  // COBWEAVE_TEXT_STREAM_H_
