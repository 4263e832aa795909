// walk_floor: the least that writing a page in title order from a mapped
// link file costs, as a measuring instrument beside cobweave.
//
//   walk_floor LINKS > /dev/null
//
// Maps the link file as cobweave does, notes where each entry's three
// lines lie, puts the entries in a fixed random order (in title order
// they lie at random places in the file) and copies each entry's lines
// whole into a 1 MiB buffer, asking for their memory 8 entries ahead,
// writing the buffer to standard output each time it fills.  It orders
// nothing and writes no markup: what is left is cutting the lines and one
// wait for memory per entry, the walk alone, which no program that writes
// the page from the mapped text in title order avoids.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: walk_floor LINKS\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const char* text = static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (text == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  struct Line {
    std::uint32_t at;
    std::uint32_t size;
  };
  std::vector<Line> lines;
  lines.reserve(size / 24);
  for (std::size_t at = 0; at < size;) {
    const void* lf = std::memchr(text + at, '\n', size - at);
    const std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : size;
    lines.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)});
    at = end + 1;
  }
  // Three lines that are not blank make an entry, which lies in one
  // stretch of the file from its title to the end of its description.
  std::vector<Line> entries;
  entries.reserve(lines.size() / 3 + 1);
  for (std::size_t i = 0, k = 0; i < lines.size(); ++i) {
    if (lines[i].size == 0 || (lines[i].size == 1 && text[lines[i].at] == '\r'))
      continue;
    if (k++ % 3 == 0)
      entries.push_back(lines[i]);
    else
      entries.back().size = lines[i].at + lines[i].size - entries.back().at;
  }
  lines.swap(entries);
  // A fixed shuffle (xorshift), so that every run walks the same way.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = lines.size(); i > 1; --i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::swap(lines[i - 1], lines[state % i]);
  }
  static char buffer[1 << 20];
  std::size_t fill = 0;
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 8 < n)
      __builtin_prefetch(text + lines[i + 8].at);
    const Line l = lines[i];
    if (fill + l.size > sizeof buffer) {
      if (write(1, buffer, fill) < 0)
        return 1;
      fill = 0;
    }
    if (l.size <= sizeof buffer) {
      std::memcpy(buffer + fill, text + l.at, l.size);
      fill += l.size;
    }
  }
  if (write(1, buffer, fill) < 0)
    return 1;
  return 0;
}
