// page_floor: the whole job for a link file in the plain form, done as
// simply as one program can do it fast, as a measuring instrument beside
// cobweave.
//
//   page_floor LINKS PAGE [--in-place]
//
// Makes PAGE.html from LINKS as cobweave does, for link files in the plain
// form the generated benchmark files have: three lines an entry, each
// ended by LF or CR LF and under 256 bytes, blank lines only between
// entries, and none of the bytes that need the general rules (NUL, Ctrl-Z,
// Shift Out, a CR but before an LF).  It checks the lines' sizes and ends
// with status 3 on a file whose lines do not fit; the bytes it trusts, and
// the benchmark compares its page with cobweave's byte for byte.  It keeps
// none of the program's promises: no messages, no checks of the file under
// it, no care for the old page.  On standard error it prints the seconds
// each of its three steps took.
//
// It maps the file, cuts the lines with memchr into one 24-byte element an
// entry (16 title bytes folded into two words whose order is the titles'
// order, the title's offset, the three line sizes), orders the elements by
// an American-flag sort on the first two bytes and std::sort within each
// part, and walks them in order, asking for each entry's lines 8 elements
// ahead, one request a cache line, and copying them into a 1 MiB buffer
// written each time it fills.
//
// The page goes through a new file in the page's folder, renamed over the
// page at the end, as any program that keeps the old page until the new
// one is whole must; with --in-place it is written over the old page
// instead, which reuses that file's memory and loses the page if the run
// fails half way.  Timing both shows what the machine charges for the new
// file's memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Entry {
  std::uint64_t high;                    // title bytes 0 to 7, folded, first byte highest
  std::uint64_t low;                     // title bytes 8 to 15
  std::uint32_t at;                      // offset of the title in the file
  std::uint8_t title, url, description;  // line sizes without their ends
  std::uint8_t crs;                      // bit 0: the title ends in CR LF, bit 1: the link does
};
static_assert(sizeof(Entry) == 24);

unsigned folded(unsigned char c) {
  if (c == '\r')
    return '\n';
  return c >= 'a' && c <= 'z' ? c - 0x20u : c;
}

[[noreturn]] void not_plain() {
  std::fprintf(stderr, "page_floor: the link file is not in the plain form\n");
  std::exit(3);
}

const char* text;

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Titles whose 16 key bytes agree go on comparing from byte 16.
bool before(const Entry& a, const Entry& b) {
  if (a.high != b.high)
    return a.high < b.high;
  if (a.low != b.low)
    return a.low < b.low;
  if (a.title >= 16 && b.title >= 16) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text + a.at) + 16;
    const unsigned char* q = reinterpret_cast<const unsigned char*>(text + b.at) + 16;
    for (;; ++p, ++q) {
      const unsigned x = folded(*p), y = folded(*q);
      if (x != y)
        return x < y;
      if (x == '\n')
        break;
    }
  }
  return a.at < b.at;
}

}  // namespace

int main(int argc, char** argv) {
  const bool in_place = argc == 4 && std::strcmp(argv[3], "--in-place") == 0;
  if (argc != 3 && !in_place) {
    std::fprintf(stderr, "usage: page_floor LINKS PAGE [--in-place]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0 || st.st_size >= (1LL << 32)) {
    std::fprintf(stderr, "page_floor: cannot use %s\n", argv[1]);
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  text = static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (text == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }

  const double started = seconds();
  // Reading: one element an entry, and the count of each first two bytes.
  std::vector<Entry> entries;
  entries.reserve(size / 64);
  std::vector<std::uint32_t> count(65536);
  std::uint64_t page_bytes = 0;
  const char* const end = text + size;
  const char* p = text;
  auto line = [&](std::size_t& length, bool& cr) {
    const char* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf)
      not_plain();
    cr = lf > p && lf[-1] == '\r';
    length = static_cast<std::size_t>(lf - p) - cr;
    if (length > 255)
      not_plain();
    const char* const start = p;
    p = lf + 1;
    return start;
  };
  while (p < end) {
    if (*p == '\n') {
      ++p;
      continue;
    }
    if (*p == '\r' && p + 1 < end && p[1] == '\n') {
      p += 2;
      continue;
    }
    std::size_t t, u, d;
    bool tcr, ucr, dcr;
    const char* title = line(t, tcr);
    line(u, ucr);
    const char* description = line(d, dcr);
    if (t == 0 || u == 0 || d == 0)
      not_plain();
    unsigned char key[16] = {};
    for (std::size_t i = 0; i < 16 && i <= t; ++i)
      key[i] =
          static_cast<unsigned char>(i == t ? '\n' : folded(static_cast<unsigned char>(title[i])));
    Entry e{};
    for (int i = 0; i < 8; ++i) {
      e.high = e.high << 8 | key[i];
      e.low = e.low << 8 | key[i + 8];
    }
    e.at = static_cast<std::uint32_t>(title - text);
    e.title = static_cast<std::uint8_t>(t);
    e.url = static_cast<std::uint8_t>(u);
    e.description = static_cast<std::uint8_t>(d);
    e.crs = static_cast<std::uint8_t>(tcr | ucr << 1);
    ++count[e.high >> 48];
    page_bytes += t + u + 21 + (*description == '*' ? 0 : d + 1);
    entries.push_back(e);
  }

  const double read = seconds();
  // Ordering: each entry to its part of the first two bytes, in place,
  // then each part on its own.
  std::vector<std::size_t> start(65537), next(65536);
  for (std::size_t b = 0; b < 65536; ++b)
    start[b + 1] = start[b] + count[b];
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (std::size_t b = 0; b < 65536; ++b) {
    while (next[b] < start[b + 1]) {
      Entry e = entries[next[b]];
      std::size_t to = e.high >> 48;
      while (to != b) {
        std::swap(e, entries[next[to]++]);
        to = e.high >> 48;
      }
      entries[next[b]++] = e;
    }
  }
  for (std::size_t b = 0; b < 65536; ++b)
    if (count[b] > 1)
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(start[b]),
                entries.begin() + static_cast<std::ptrdiff_t>(start[b + 1]), before);

  const double ordered = seconds();
  // Writing.
  const std::string page = std::string(argv[2]) + ".html";
  std::string temporary = page + ".XXXXXX";
  const int out =
      in_place ? open(page.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : mkstemp(temporary.data());
  if (out < 0) {
    std::perror(page.c_str());
    return 1;
  }
  if (!in_place)
    fchmod(out, 0644);
  constexpr std::string_view head =
      "<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n</HEAD>\r\n<BODY>\r\n\r\n";
  constexpr std::string_view tail = "\r\n</BODY>\r\n</HTML>";
  page_bytes += head.size() + tail.size();
#ifdef FALLOC_FL_KEEP_SIZE
  // Room for the page at once, as cobweave asks for it.
  fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(page_bytes));
#endif
  static char buffer[1 << 20];
  char* to = buffer;
  auto put = [&](const char* from, std::size_t n) {
    std::memcpy(to, from, n);
    to += n;
  };
  bool ok = true;
  put(head.data(), head.size());
  const std::size_t n = entries.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 8 < n) {
      const Entry& a = entries[i + 8];
      const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(text + a.at);
      const std::uintptr_t last = first + a.title + a.url + a.description + 2;
      for (std::uintptr_t line = first & ~std::uintptr_t{63}; line <= last; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
    if (to + 1024 > buffer + sizeof buffer) {
      ok &= write(out, buffer, static_cast<std::size_t>(to - buffer)) == to - buffer;
      to = buffer;
    }
    const Entry& e = entries[i];
    const char* title = text + e.at;
    const char* url = title + e.title + 1 + (e.crs & 1);
    const char* description = url + e.url + 1 + (e.crs >> 1);
    put("<A HREF=\"", 9);
    put(url, e.url);
    put("\">", 2);
    put(title, e.title);
    put("</A>", 4);
    if (*description != '*') {
      put(" ", 1);
      put(description, e.description);
    }
    put("<DT>\r\n", 6);
  }
  put(tail.data(), tail.size());
  ok &= write(out, buffer, static_cast<std::size_t>(to - buffer)) == to - buffer;
  ok &= close(out) == 0;
  if (!in_place)
    ok = ok && rename(temporary.c_str(), page.c_str()) == 0;
  if (!ok) {
    std::perror(page.c_str());
    return 1;
  }
  std::fprintf(stderr, "read %.3f order %.3f write %.3f\n", read - started, ordered - read,
               seconds() - ordered);
  return 0;
}
