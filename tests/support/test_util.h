// What the tests share: the page's fixed parts, the messages of a run, test
// folders and files, and readable bytes for failure messages.  It builds on
// every platform the unit tests run on; the child-process runner of the
// end-to-end tests is in run_tool.h.
#ifndef COBWEAVE_TESTS_TEST_UTIL_H_
#define COBWEAVE_TESTS_TEST_UTIL_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct LinkList;

// A list of names, as list_dir gives them.
using Names = std::vector<std::string>;

// --- the page and the messages ---

// Turns every LF into CR LF, for writing expected bytes readably.
std::string crlf(const std::string& text);

// The lines every page begins with, up to the first entry.
inline const std::string kHead =
    "<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n</HEAD>\r\n<BODY>\r\n\r\n";
// The lines every page ends with, after the last entry.
inline const std::string kTail = "\r\n</BODY>\r\n</HTML>";

// The page for entry lines given without their line ends.
std::string page_with_lines(const std::vector<std::string>& lines);

// A small link file in reverse title order, and its page, for the runs that
// are about where the page goes rather than what is on it.
inline const std::string kSmallLinks = "Beta\nb.html\nsecond\nalpha\na.html\n*\n";
extern const std::string kSmallPage;

// A link file of `count` entries titled "Title 0000000" on, each
// description `mark`, " entry ", its number and `filler` more bytes, and
// the page a run makes of it.  `reversed` puts the entries in the file in
// reverse title order, so that the run must order them.
struct NumberedLinks {
  std::string text, page;
};
NumberedLinks numbered_links(int count, const std::string& mark, std::size_t filler = 0,
                             bool reversed = false);

// The banner every run begins with on standard error, in CR LF form.
const std::string& banner();

// What is left of `err` after the banner; fails the test if the banner is
// not there.
std::string after_banner(const std::string& err);

// Standard error after the banner for a run on `input` up to and including
// "Generating PAGE .", where the page is written.
std::string progress_to_writing(const std::string& input, const std::string& page);

// Standard error after the banner for a complete run.
std::string complete_run(const std::string& input, const std::string& page);

// --- the reference model: what a link file's page must be, by the rules ---

// One entry as the rules read it: each field its line's text, cut at its
// first NUL, and "\n" after it where the line had a line feed left.
struct ModelEntry {
  std::string title;
  std::string url;
  std::string description;
};

// The entries of `link_file` in file order: the text up to its first
// Ctrl-Z, its CRs dropped, cut into lines; entries of three fields, where a
// field skips the blank lines before it; entries with an empty title left
// out.
std::vector<ModelEntry> model_entries(const std::string& link_file);

// The title order, spelled out on its own: small letters a-z read as
// capitals, every other byte as itself, and a text that is a prefix of
// another first.  Negative, zero or positive as `a` sorts before, with or
// after `b`.
int model_compare(const std::string& a, const std::string& b);

// The page for `entries`, in their order: each field shown up to its first
// NUL, LF, CR or Shift Out, the description left out where it begins with
// '*'.
std::string model_page(const std::vector<ModelEntry>& entries);

// The page the program must make of `link_file`: its entries in a stable
// sort by model_compare of their titles, put on a page by model_page.
std::string page_of(const std::string& link_file);

// The line a run writes when it waits for another program to finish with
// `page`, in CR LF form.
std::string waiting_line(const std::string& page);

// True when `after_banner` is what a complete run on `input` writes after
// the banner, having waited for another run to finish with `page` or not.
bool is_complete_run(const std::string& after_banner, const std::string& input,
                     const std::string& page);

// --- folders and files ---

// A base for the holders of a resource, which copies would give back twice.
struct Uncopyable {
  Uncopyable() = default;
  Uncopyable(const Uncopyable&) = delete;
  Uncopyable& operator=(const Uncopyable&) = delete;
};

// A fresh empty folder under the system's temporary folder for one test,
// removed with its contents on destruction (also folders left unwritable).
class TempDir : Uncopyable {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// All bytes of the file at `path` ("" when it cannot be read).
std::string read_file(const std::string& path);
// Makes or truncates the file at `path` to hold exactly `bytes`; throws on failure.
void write_file(const std::string& path, const std::string& bytes);
// True when `path` names anything, a dangling symbolic link included.
bool file_exists(const std::string& path);
// Names in `dir`, sorted, without "." and "..".
Names list_dir(const std::string& dir);

// Opens the folder `dir` as a file to read, as POSIX allows, where every
// read then fails: a read error for the readers to meet.  Fails the test
// where POSIX does not open it; gives nullptr on Windows, which never does.
std::FILE* open_folder_for_reading(const std::string& dir);

// True for the name of a temporary file a run makes beside its page (the
// new page, or the old contents kept while the page is rewritten in place).
bool is_temp_name(const std::string& name);

// True when `dir` holds a temporary file of a run.
bool holds_temp_file(const TempDir& dir);

// Waits until the run writing `page` in `dir` has made its temporary file
// (true), or the page there no longer has `old_size` bytes, the run having
// finished first, or thirty seconds have passed (false).
bool wait_for_temp_file(const TempDir& dir, const std::string& page, std::size_t old_size);

// --- memory ---

// Two pages of memory, the second closed to every access, so that reading a
// byte past the end of the first one faults: for the scans that read whole
// blocks, which must stay within the memory page of the last byte known to
// be there.
class GuardedPage : Uncopyable {
 public:
  GuardedPage();
  ~GuardedPage();

  bool ok() const { return base_ != nullptr; }
  char* end() const { return base_ + size_; }  // the first byte that faults

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
};

// --- failure messages ---

// The bytes with everything outside printable ASCII, and the backslash,
// spelled as \xNN, for readable failure messages.
std::string escaped(std::string_view bytes);

#endif  // COBWEAVE_TESTS_TEST_UTIL_H_
