/*
 * Builds the bytes that tests compare a run's output with, and manages the folders, files and
 * guarded memory they use. An expected page comes from lines written by hand, through
 * page_with_lines(), or from a link file, through page_of(), which cuts it into entries, sorts
 * them and renders them with plain code of its own. Expected messages are written with LF and
 * converted by crlf(). Failed reads and listings give empty or partial results, while write_file()
 * and the TempDir constructor throw.
 */
#include "support/test_util.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "place/side_names.h"

namespace fs = std::filesystem;

namespace {

// Removes `path` and all it holds; a folder a test made unwritable or
// unreadable is opened up first.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  // The status of the link itself, not its target, so a symbolic link to a folder is removed as a
  // link and nothing is deleted behind it.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st))
    return;
  if (fs::is_directory(st)) {
    // Must come before the listing: without read and search permission the names could not be
    // read, nor the entries removed without write permission.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const std::string& name : list_dir(path.string()))
      remove_tree(path / name);
  }
  fs::remove(path, ec);
}

}  // namespace

std::string crlf(const std::string& text) {
  std::string out;
  // A CR already in the text is not looked for, so "\r\n" would become "\r\r\n"; pass text with
  // bare LFs.
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

std::string page_with_lines(const std::vector<std::string>& lines) {
  std::string out = kHead;
  for (const std::string& line : lines)
    out += line + "\r\n";
  return out + kTail;
}

namespace {

// A line of the link file as the rules read it.
struct ModelLine {
  std::string text;
  bool line_feed;
};

// The lines of `link_file`, as model_entries() says.
std::vector<ModelLine> model_lines(const std::string& link_file) {
  std::string text = link_file.substr(0, link_file.find('\x1A'));
  // CRs go before the text is cut, so a lone CR joins what stands on both sides of it: "a\rb\n" is
  // the one line "ab".
  std::erase(text, '\r');
  std::vector<ModelLine> lines;
  for (std::size_t start = 0; start < text.size();) {
    // find() gives npos for a last line without a line feed; min() turns that into the text's end,
    // which also makes `line_feed` false.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    ModelLine line{text.substr(start, end - start), end < text.size()};
    // A NUL hides the rest of its line, line feed included: "ab\0cd\n" becomes "ab" with no line
    // feed. A line that starts with NUL is therefore empty but not blank, and field() does not
    // skip it.
    if (line.text.find('\0') != std::string::npos)
      line = ModelLine{line.text.substr(0, line.text.find('\0')), false};
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A field's text as the page shows it.
std::string shown_text(const std::string& field) {
  // The length 4 is needed because the set itself starts with a NUL, which would otherwise end it
  // at once.
  return field.substr(0, field.find_first_of(std::string("\0\n\r\x0e", 4)));
}

}  // namespace

std::vector<ModelEntry> model_entries(const std::string& link_file) {
  const std::vector<ModelLine> lines = model_lines(link_file);
  std::size_t next = 0;
  // The next field: the next line, and the lines after it while it is a
  // lone line feed; "" at the end of the file.
  const auto field = [&] {
    ModelLine line{"", false};
    if (next < lines.size())
      line = lines[next++];
    // Stops at the last line even if that is blank, so blank lines at the end of the file yield
    // "\n" as a field.
    while (line.text.empty() && line.line_feed && next < lines.size())
      line = lines[next++];
    return line.text + (line.line_feed ? "\n" : "");
  };
  std::vector<ModelEntry> entries;
  while (next < lines.size()) {
    ModelEntry entry;
    entry.title = field();
    entry.url = field();
    entry.description = field();
    // Both forms of an empty title are dropped, but only after the URL and description were
    // consumed, so the next entry starts three fields on either way.
    if (entry.title != "" && entry.title != "\n")
      entries.push_back(entry);
  }
  return entries;
}

int model_compare(const std::string& a, const std::string& b) {
  const auto folded = [](char c) {
    // Unsigned, so that bytes from 0x80 up sort after ASCII, also where char is signed.
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  };
  for (std::size_t i = 0;; ++i) {
    if (i == a.size() || i == b.size())
      return (i < a.size()) - (i < b.size());
    if (folded(a[i]) != folded(b[i]))
      return folded(a[i]) < folded(b[i]) ? -1 : 1;
  }
}

std::string model_page(const std::vector<ModelEntry>& entries) {
  std::string page = kHead;
  for (const ModelEntry& e : entries) {
    page.append("<A HREF=\"").append(shown_text(e.url)).append("\">");
    page.append(shown_text(e.title)).append("</A>");
    // Index 0 is valid on an empty description too and reads as NUL, so such an entry gets the
    // blank with nothing after it.
    if (e.description[0] != '*')
      page.append(" ").append(shown_text(e.description));
    page.append("<DT>\r\n");
  }
  return page + kTail;
}

std::string page_of(const std::string& link_file) {
  std::vector<ModelEntry> entries = model_entries(link_file);
  // Stability matters: titles that differ only in case compare equal and must stay in file order.
  std::stable_sort(entries.begin(), entries.end(), [](const ModelEntry& a, const ModelEntry& b) {
    return model_compare(a.title, b.title) < 0;
  });
  return model_page(entries);
}

NumberedLinks numbered_links(int count, const std::string& mark, std::size_t filler,
                             bool reversed) {
  NumberedLinks links;
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) {
    // With count 3 and `reversed`, the file holds entries 2, 1, 0.
    const int i = reversed ? count - 1 - n : n;
    char title[32];
    // Zero padding makes text order equal number order; unpadded, 10 would sort before 9.
    std::snprintf(title, sizeof title, "Title %07d", i);
    const std::string url = "https://example.org/" + std::to_string(i);
    const std::string description = mark + " entry " + std::to_string(i) + std::string(filler, 'x');
    links.text += std::string(title) + "\n" + url + "\n" + description + "\n";
    // The description is shown unconditionally, so `mark` must not begin with '*'.
    lines.push_back("<A HREF=\"" + url + "\">" + title + "</A> " + description + "<DT>");
  }
  if (reversed)
    std::reverse(lines.begin(), lines.end());
  links.page = page_with_lines(lines);
  return links;
}

// The page of kSmallLinks: alpha comes first because case is folded, and its "*" description is
// not shown.
const std::string kSmallPage = page_with_lines({
    "<A HREF=\"a.html\">alpha</A><DT>",
    "<A HREF=\"b.html\">Beta</A> second<DT>",
});

const std::string& banner() {
  static const std::string text = crlf(
      "Welcome to Cobweave v1.0 - sorted web pages from link lists.\n"
      "cobweave@example.org\nhttps://cobweave.example.org/\n\n");
  return text;
}

std::string after_banner(const std::string& err) {
  const std::string& b = banner();
  // A mismatch does not stop the caller, so the return below must also cope with text shorter than
  // the banner, where substr() would throw.
  EXPECT_EQ(err.substr(0, b.size()), b) << "standard error does not begin with the banner";
  return err.size() >= b.size() ? err.substr(b.size()) : std::string();
}

std::string progress_to_writing(const std::string& input, const std::string& page) {
  return crlf("Reading in " + input + ".\nRead in file.\nSorting links.\nGenerating " + page +
              " .\n");
}

std::string complete_run(const std::string& input, const std::string& page) {
  return progress_to_writing(input, page) + crlf("Done.\n");
}

std::string waiting_line(const std::string& page) {
  return crlf("Waiting for another program to finish with " + page + ".\n");
}

bool is_complete_run(const std::string& after_banner, const std::string& input,
                     const std::string& page) {
  // The waiting line is accepted once, and only between the "Generating" line and "Done.".
  return after_banner == complete_run(input, page) ||
         after_banner == progress_to_writing(input, page) + waiting_line(page) + crlf("Done.\n");
}

TempDir::TempDir() {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  for (int tries = 0;; ++tries) {
    const fs::path dir = base / ("cobweave-test-" + std::to_string(rd()));
    std::error_code ec;
    // Returns false without an error when the folder already exists, so a name in use is never
    // adopted; another number is drawn instead.
    if (fs::create_directory(dir, ec)) {
      path_ = dir.generic_string();
      return;
    }
    if (tries == 100)
      throw std::runtime_error("cannot make a folder in " + base.string());
  }
}

TempDir::~TempDir() { remove_tree(path_); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffered bytes, so a failure to write them shows in the check that
  // follows.
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Names list_dir(const std::string& dir) {
  Names names;
  std::error_code ec;
  // increment(ec) is used because ++ would throw; an error ends the listing with the names
  // gathered so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::FILE* open_folder_for_reading(const std::string& dir) {
#ifdef _WIN32
  static_cast<void>(dir);
  return nullptr;
#else
  std::FILE* f = std::fopen(dir.c_str(), "rb");
  EXPECT_NE(f, nullptr) << "the folder " << dir << " does not open as a file";
  return f;
#endif
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool is_temp_name(const std::string& name) { return name.rfind(kSideFilePrefix, 0) == 0; }

bool holds_temp_file(const TempDir& dir) {
  const Names names = list_dir(dir.path());
  return std::any_of(names.begin(), names.end(), is_temp_name);
}

bool wait_for_temp_file(const TempDir& dir, const std::string& page, std::size_t old_size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds_temp_file(dir))
      return true;
    std::error_code ec;
    // A page that does not exist yet sets `ec` and the wait goes on. A new page of exactly
    // `old_size` bytes is not noticed either, so callers need sizes that differ.
    const std::uintmax_t size = fs::file_size(dir.file(page), ec);
    if (!ec && size != old_size)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

GuardedPage::GuardedPage() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  size_ = info.dwPageSize;
  void* p = VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  if (p != nullptr && VirtualProtect(static_cast<char*>(p) + size_, size_, PAGE_NOACCESS, &old))
    base_ = static_cast<char*>(p);
#else
  size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // base_ is set only once the second page is closed, so ok() implies that end() faults.
  if (p != MAP_FAILED && mprotect(static_cast<char*>(p) + size_, size_, PROT_NONE) == 0)
    base_ = static_cast<char*>(p);
#endif
}

GuardedPage::~GuardedPage() {
#ifdef _WIN32
  if (base_ != nullptr)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
  if (base_ != nullptr)
    munmap(base_, 2 * size_);
#endif
}

std::string escaped(std::string_view bytes) {
  std::string out;
  // Unsigned, so that 0xE9 prints as \xE9 and not as a sign-extended negative number.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}
