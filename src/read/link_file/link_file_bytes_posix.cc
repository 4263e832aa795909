// The link file's bytes on POSIX systems: a regular file is mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "common/messages/messages.h"
#include "common/signals/signals.h"
#include "common/system/compiler.h"
#include "read/link_file/link_file_bytes.h"

namespace {

// Maps the `size` bytes of the open file `fd`, followed by at least one
// zero byte: the mapping sits at the start of a span of zero pages one page
// longer than the file, and the span starts on a large page's boundary.
// Null when the system cannot map it.
//
// Where the system keeps a file's cache in large pages, as Linux does for a
// file read from disk, such a mapping is given them whole.  Writing the
// page visits the entries in title order, at random places in the file,
// and with small pages nearly every entry of a large file misses the
// processor's address cache (bench/README.md).
char* map_file(int fd, std::size_t size, std::size_t* mapped) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - 2 * page - kLargeMemoryPage)
    return nullptr;
  const std::size_t span = (size + page - 1) / page * page + page;
  // Room enough for the span to start on a boundary; the rest is let go.
  const std::size_t room = span + kLargeMemoryPage - page;
  char* const wide =
      static_cast<char*>(mmap(nullptr, room, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (wide == MAP_FAILED)
    return nullptr;
  char* const base =
      wide + (kLargeMemoryPage - reinterpret_cast<std::uintptr_t>(wide) % kLargeMemoryPage) %
                 kLargeMemoryPage;
  if (base != wide)
    munmap(wide, static_cast<std::size_t>(base - wide));
  if (base + span != wide + room)
    munmap(base + span, static_cast<std::size_t>(wide + room - (base + span)));
  if (mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    munmap(base, span);
    return nullptr;
  }
  *mapped = span;
  return base;
}

}  // namespace

std::size_t LinkFileBytes::regular_size(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) < SIZE_MAX)
    return static_cast<std::size_t>(st.st_size);
  return 0;
}

// A mapped file can be replaced here: its pages stay the process's own.
// Another program may cut it short, though, so a descriptor of it is kept
// to see whether it has been; where there is none to spare, it is read.
bool LinkFileBytes::map(std::FILE* file, std::size_t size, const std::string& name) {
  const int watched = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
  if (watched < 0)
    return false;
  char* p = map_file(fileno(file), size, &mapped_);
  if (p == nullptr) {
    close(watched);
    return false;
  }
  // A page of the file that cannot be given any more (the file cut short
  // under the run, or an I/O error) ends the run with the read error for
  // this file.
  const std::string message = input_read_error(name);
  report_input_fault_on_signal(p, p + mapped_, message);

  data_ = p;
  size_ = size;
  watched_ = watched;
  return true;
}

bool LinkFileBytes::cut_short() const {
  if (watched_ < 0)
    return false;
  struct stat st;
  return fstat(watched_, &st) != 0 || static_cast<std::uintmax_t>(st.st_size) < size_;
}

void LinkFileBytes::unmap() {
  forget_input_fault();
  munmap(data_, mapped_);
  close(watched_);
  watched_ = -1;
}

// A file that is mapped here can be replaced like any other.
bool may_map_while_replacing(const FileId&, const std::string&) { return true; }
