// Feeds arbitrary bytes through the reader, the ordering and the page writer
// and checks what must hold for any link file:
//   - the records are exactly those a plain line-by-line reading of the text
//     gives (CRs dropped, nothing after the first Ctrl-Z, a line cut at its
//     first NUL), whatever the size of the read blocks;
//   - every stored field is such a line, or empty, and one kept in place ends
//     within the input's text;
//   - the list is well formed: records up to a lone tail node;
//   - after ordering, titles are in non-decreasing compare_titles order and
//     equal titles keep their file order;
//   - the page is the fixed head, one entry line per record and the fixed
//     tail, with CR LF line ends.
// A violation traps, so that libFuzzer keeps the input.
//
// read_link_file reports "Read in file." on standard error for every input;
// run with -close_fd_mask=2 to keep that out of the log (libFuzzer's own
// messages and crash reports still get through).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "link_list.h"
#include "page_writer.h"
#include "line_reader.h"

namespace {

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

struct Entry {
  std::string title, url, description;
};

// The text after the stream rules: cut at the first Ctrl-Z, every CR gone.
std::string stream_text(std::string_view raw) {
  std::string text;
  for (char c : raw) {
    if (c == '\x1a')
      break;
    if (c != '\r')
      text += c;
  }
  return text;
}

// The lines of `text`, each with its line feed, the last one maybe without.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

std::string_view cut_at_nul(std::string_view line) {
  return line.substr(0, std::min(line.find('\0'), line.size()));
}

// A reading of the link file written straight from its rules, one line at a
// time, to hold the real reader against.
class ModelReader {
 public:
  explicit ModelReader(const std::vector<std::string_view>& lines) : lines_(lines) {}

  std::vector<Entry> read_all() {
    std::vector<Entry> entries;
    while (!eof_) {
      std::string title = read_field();
      std::string url = read_field();
      std::string description = read_field();
      if (!title.empty() && title != "\n")
        entries.push_back({title, url, description});
    }
    return entries;
  }

 private:
  // A line into `buffer`; at the end of the text the buffer stays as it was.
  // Only a read that runs into the end raises the end-of-file indication.
  void read_line(std::string& buffer) {
    if (next_ == lines_.size()) {
      eof_ = true;
      return;
    }
    std::string_view line = lines_[next_++];
    if (line.back() != '\n')
      eof_ = true;
    buffer = cut_at_nul(line);
  }

  std::string read_field() {
    std::string buffer;
    if (!eof_)
      read_line(buffer);
    while (buffer == "\n" && !eof_)
      read_line(buffer);
    return buffer;
  }

  const std::vector<std::string_view>& lines_;
  std::size_t next_ = 0;
  bool eof_ = false;
};

std::vector<const LinkRecord*> records_of(const LinkList& list) {
  std::vector<const LinkRecord*> records;
  const LinkNode* node = list.head;
  check(node != nullptr);
  for (; node->record != nullptr; node = node->next) {
    check(node->next != nullptr);
    records.push_back(node->record);
  }
  check(node == list.tail && node->next == nullptr);
  return records;
}

// A field's text, its line feed included when it has one.
std::string field_string(const char* field) {
  return std::string(field, field_size(field)) + (field_has_line_feed(field) ? "\n" : "");
}

std::vector<Entry> read_with_block_size(std::string_view raw, std::size_t block_size) {
  LineReader in(raw, block_size);
  read_link_file(in);
  std::vector<Entry> entries;
  for (const LinkRecord* r : records_of(link_list))
    entries.push_back({field_string(r->title), field_string(r->url), field_string(r->description)});
  return entries;
}

bool same_entries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].title != b[i].title || a[i].url != b[i].url ||
        a[i].description != b[i].description)
      return false;
  }
  return true;
}

int sign(int v) { return (v > 0) - (v < 0); }

unsigned fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 0x20u : c; }

int model_compare(const char* a, const char* b) {
  std::size_t i = 0;
  while (fold(static_cast<unsigned char>(a[i])) == fold(static_cast<unsigned char>(b[i])) &&
         a[i] != '\0')
    ++i;
  return sign(static_cast<int>(fold(static_cast<unsigned char>(a[i]))) -
              static_cast<int>(fold(static_cast<unsigned char>(b[i]))));
}

std::string field_text(const char* field) {
  std::string f = field_string(field);
  return f.substr(0, std::min(f.find_first_of("\n\x0e"), f.size()));
}

constexpr std::string_view kHead =
    "<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n</HEAD>\r\n<BODY>\r\n\r\n";
constexpr std::string_view kTail = "\r\n</BODY>\r\n</HTML>";

std::string entry_line(const LinkRecord& r) {
  std::string line = "<A HREF=\"";
  line += field_text(r.url);
  line += "\">";
  line += field_text(r.title);
  line += "</A>";
  if (r.description[0] != '*') {
    line += ' ';
    line += field_text(r.description);
  }
  line += "<DT>\r\n";
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  const std::string text = stream_text(raw);
  const std::vector<std::string_view> lines = split_lines(text);
  const std::vector<Entry> expected = ModelReader(lines).read_all();

  // Both readings are held against the model, so one per input will do:
  // the first byte picks a small block, which puts block boundaries inside
  // lines, line feeds, CR runs and right before a Ctrl-Z, or one larger than
  // any input libFuzzer makes by default, so that the text is a single block
  // as an ordinary link file is.
  unsigned char pick = size > 0 ? data[0] : 0;
  std::size_t block_size = pick < 128 ? 1 + pick % 16 : std::size_t{1} << 16;
  check(same_entries(read_with_block_size(raw, block_size), expected));

  // Every field is a line of the text (cut at a NUL), a lone line feed left
  // by skipping blank lines into the end of the file, or empty.  A field
  // kept in place lies within the input's text.
  const std::vector<const LinkRecord*> before = records_of(link_list);
  const char* source = link_storage.source.data();
  const std::size_t source_size = link_storage.source.size();
  for (const LinkRecord* r : before) {
    for (const char* field : {r->title, r->url, r->description}) {
      if (field >= source && field < source + source_size)
        check(field + field_size(field) < source + source_size);
      const std::string f = field_string(field);
      check(f.find('\r') == std::string_view::npos);
      check(f.find('\x1a') == std::string_view::npos);
      std::size_t lf = f.find('\n');
      check(lf == std::string_view::npos || lf + 1 == f.size());
      check(f.empty() || f == "\n" ||
            std::any_of(lines.begin(), lines.end(),
                        [&](std::string_view line) { return cut_at_nul(line) == f; }));
    }
  }

  // compare_titles against its rule, both ways round.
  for (std::size_t i = 0; i + 1 < before.size() && i < 64; ++i) {
    const char* a = before[i]->title;
    const char* b = before[i + 1]->title;
    const std::string fa = field_string(a), fb = field_string(b);
    check(sign(compare_titles(a, b)) == model_compare(fa.c_str(), fb.c_str()));
    check(sign(compare_titles(b, a)) == -model_compare(fa.c_str(), fb.c_str()));
    check(compare_titles(a, a) == 0);
  }

  std::vector<const LinkRecord*> stable = before;
  std::stable_sort(stable.begin(), stable.end(), [](const LinkRecord* a, const LinkRecord* b) {
    return model_compare(field_string(a->title).c_str(), field_string(b->title).c_str()) < 0;
  });
  sort_links();
  const std::vector<const LinkRecord*> after = records_of(link_list);
  check(after == stable);
  for (std::size_t i = 0; i + 1 < after.size(); ++i)
    check(compare_titles(after[i]->title, after[i + 1]->title) <= 0);

  std::string page;
  format_link_page(link_list, page);
  std::string want(kHead);
  for (const LinkRecord* r : after)
    want += entry_line(*r);
  want += kTail;
  check(page == want);
  // One line per record besides the fixed ones, each ended by CR LF.
  check(static_cast<std::size_t>(std::count(page.begin(), page.end(), '\n')) ==
        after.size() + 8);
  for (std::size_t i = page.find('\n'); i != std::string::npos; i = page.find('\n', i + 1))
    check(i > 0 && page[i - 1] == '\r');
  return 0;
}
