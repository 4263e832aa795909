// Feeds arbitrary bytes through the reader, the ordering and the page writer,
// along the paths the program itself takes, and checks what must hold for
// any link file:
//   - the entries are exactly those a plain line-by-line reading of the text
//     gives (CRs dropped, nothing after the first Ctrl-Z, a line cut at its
//     first NUL), whether the text is a file, mapped as the program maps it,
//     or bytes in memory read in blocks of any size;
//   - every stored field is such a line, or empty, and one kept in place ends
//     within the input's text;
//   - the list is well formed: its nodes run from its head to its tail;
//   - after ordering, titles are in non-decreasing title order and
//     equal titles keep their file order;
//   - the page that the file sink writes into a real file, through a buffer
//     of a few bytes to a few KiB, is the fixed head, one entry line per
//     record and the fixed tail, with CR LF line ends.
// A violation traps, so that libFuzzer keeps the input.
//
// The first kSettingsSize bytes of an input are settings, not link text:
//   [0]  how the text is read: odd, from a file, with the program's own
//        block size; even, from memory in blocks of 1 to 16 bytes or of
//        64 KiB;
//   [1], [2]  the size of the page buffer: 1 to 64 bytes when [2] is 128 or
//        more, else 1 to 4160 bytes;
//   [3]  what falls on a 4096-byte memory page boundary in the file: below
//        128, its end; from 128 up, the end of one of its lines (the one
//        numbered [3] - 128, counted round);
//   [4]  how far from the boundary, -16 to 15 bytes.
// The file gets as many carriage returns before the text as that takes,
// which the reader drops, as the model does.
//
// read_link_file reports "Read in file." on standard error for every input;
// run with -close_fd_mask=2 to keep that out of the log (libFuzzer's own
// messages and crash reports still get through).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "order/title_order.h"
#include "place/replace_file.h"
#include "read/line_reader.h"
#include "read/link_list.h"
#include "support/list_util.h"
#include "write/page_writer.h"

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

// The entries of `list` in list order, after checking its shape: its
// nodes run from the head up to the tail, which ends the stored nodes.
std::vector<LinkRecord> records_of(const LinkList& list) {
  check(list.head == link_storage.nodes.data());
  check(list.tail == list.head + link_storage.nodes.size());
  std::vector<LinkRecord> records;
  for (const LinkNode* node = list.head; node != list.tail; ++node)
    records.push_back(record_of(list, *node));
  return records;
}

// True when the two lists name the same entries in the same order: the
// fields of each entry stand in one place of their own.
template <typename Fields>
bool same_fields(const std::vector<Fields>& a, const std::vector<Fields>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].title != b[i].title || a[i].url != b[i].url || a[i].description != b[i].description)
      return false;
  }
  return true;
}

std::vector<Entry> entries_of(const LinkList& list) {
  std::vector<Entry> entries;
  for (const LinkRecord& r : records_of(list))
    entries.push_back({field_string(r.title), field_string(r.url), field_string(r.description)});
  return entries;
}

// A fresh folder for the files of one input, removed with them afterwards.
// libFuzzer ends the process without running exit handlers, so the folder
// cannot outlive the input it serves (unless the input traps).
class WorkFolder {
 public:
  WorkFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "cobweave-fuzz-XXXXXX").string();
    check(mkdtemp(name.data()) != nullptr);
    path_ = name;
  }
  ~WorkFolder() { std::filesystem::remove_all(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  std::filesystem::path file(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  check(f != nullptr);
  char block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  check(std::fclose(f) == 0);
}

// Reads the link file `text` as the program does: from a file, opened with
// fopen and mapped, as every regular file is.
void read_as_file(const WorkFolder& folder, std::string_view text) {
  const std::filesystem::path path = folder.file("links.txt");
  write_file(path, text);
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  check(f != nullptr);
  LineReader in(f, path.string());
  read_link_file(in);
}

// How many carriage returns to put before `text` so that a 4096-byte memory page
// boundary of the file falls at the place that `pick` chooses, moved by
// `offset` (see the top of the file).
std::size_t padding_for(std::string_view text, unsigned char pick, unsigned char offset) {
  constexpr long long kMemoryPage = 4096;
  std::size_t place = text.size();
  if (pick >= 128) {
    std::vector<std::size_t> line_ends;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n')
        line_ends.push_back(i + 1);
    if (!line_ends.empty())
      place = line_ends[(pick - 128u) % line_ends.size()];
  }
  const long long boundary = static_cast<long long>(place) + offset % 32 - 16;
  return static_cast<std::size_t>(((-boundary) % kMemoryPage + kMemoryPage) % kMemoryPage);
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

constexpr std::size_t kSettingsSize = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char settings[kSettingsSize] = {};
  std::memcpy(settings, data, std::min(size, kSettingsSize));
  const std::string_view body(reinterpret_cast<const char*>(data) + std::min(size, kSettingsSize),
                              size - std::min(size, kSettingsSize));

  // A file is read as the program reads it, mapped, with the page
  // boundaries where the settings put them.  Bytes in memory are read in
  // small blocks, which put block boundaries inside lines, line feeds, CR
  // runs and right before a Ctrl-Z, or in one larger than any input
  // libFuzzer makes by default.
  const bool from_file = settings[0] & 1;
  std::string link_text;
  if (from_file)
    link_text.assign(padding_for(body, settings[3], settings[4]), '\r');
  link_text += body;

  const std::string text = stream_text(link_text);
  const std::vector<std::string_view> lines = split_lines(text);
  const std::vector<Entry> expected = ModelReader(lines).read_all();

  const WorkFolder folder;
  if (from_file) {
    read_as_file(folder, link_text);
  } else {
    const unsigned pick = settings[0] >> 1;
    LineReader in(link_text, pick < 64 ? 1 + pick % 16 : std::size_t{1} << 16);
    read_link_file(in);
  }
  check(same_fields(entries_of(link_list), expected));

  // Every field is a line of the text (cut at a NUL), a lone line feed left
  // by skipping blank lines into the end of the file, or empty.  A field
  // kept in place lies within the input's text.
  std::unordered_set<std::string_view> line_set;
  for (std::string_view line : lines)
    line_set.insert(cut_at_nul(line));
  const std::vector<LinkRecord> before = records_of(link_list);
  const char* source = link_storage.source.data();
  const std::size_t source_size = link_storage.source.size();
  for (const LinkRecord& r : before) {
    for (const char* field : {r.title, r.url, r.description}) {
      if (field >= source && field < source + source_size)
        check(field + field_size(field) < source + source_size);
      const std::string f = field_string(field);
      check(f.find('\r') == std::string_view::npos);
      check(f.find('\x1a') == std::string_view::npos);
      std::size_t lf = f.find('\n');
      check(lf == std::string_view::npos || lf + 1 == f.size());
      check(f.empty() || f == "\n" || line_set.count(f) == 1);
    }
  }

  std::vector<LinkRecord> stable = before;
  std::stable_sort(stable.begin(), stable.end(), [](const LinkRecord& a, const LinkRecord& b) {
    return model_compare(field_string(a.title).c_str(), field_string(b.title).c_str()) < 0;
  });
  sort_links();
  const std::vector<LinkRecord> after = records_of(link_list);
  check(same_fields(after, stable));
  for (std::size_t i = 0; i + 1 < after.size(); ++i)
    check(model_compare(field_string(after[i].title).c_str(),
                        field_string(after[i + 1].title).c_str()) <= 0);

  // The page, written into a file by the program's own file sink, through
  // a buffer of exactly the chosen size, so that the sanitizer sees any
  // write past it.
  const std::size_t buffer_size = settings[2] >= 128
                                      ? 1 + settings[1] % 64u
                                      : 1 + (settings[1] | (settings[2] & 0x7fu) << 8) % 4160u;
  std::vector<char> buffer(buffer_size);
  const std::filesystem::path page_path = folder.file("page.html");
  {
    ReplacementFile file;
    check(file.open(page_path.string()));
    check(write_page_to_file(link_list, file, std::span<char>(buffer)));
    check(file.commit());
  }
  const std::string page = read_file(page_path);
  std::string want(kHead);
  for (const LinkRecord& r : after)
    want += entry_line(r);
  want += kTail;
  check(page == want);
  // One line per record besides the fixed ones, each ended by CR LF.
  check(static_cast<std::size_t>(std::count(page.begin(), page.end(), '\n')) == after.size() + 8);
  for (std::size_t i = page.find('\n'); i != std::string::npos; i = page.find('\n', i + 1))
    check(i > 0 && page[i - 1] == '\r');
  return 0;
}
