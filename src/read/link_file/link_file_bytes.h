// The bytes of the link file, mapped or read.
#ifndef COBWEAVE_LINK_FILE_BYTES_H_
#define COBWEAVE_LINK_FILE_BYTES_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/files/file_id.h"
#include "read/link_file/link_file_lock.h"

// The whole of the link file's bytes, which the lines read from it point
// into and which live on after the file is closed, as long as the fields
// kept from them.  A regular file is memory-mapped, read-only and private
// (copy-on-write), so that its bytes are used in the system's page cache
// instead of being copied into fresh memory; anything else is read into a
// buffer of our own.  Either way at least one NUL byte follows the bytes as
// a sentinel, so that a scan for the end of a line always stops within
// them.  Where another program may cut
// a mapped file short under the run, the file stays open with them, so that
// the cut can be seen, which reading the bytes it took need not show.  A
// mapped file is locked for reading as long as the bytes are used
// (LinkFileLock), a file read into the buffer only while it is read.
class LinkFileBytes {
 public:
  // The most that one read asks for from a file that cannot be mapped.
  static constexpr std::size_t kReadBytes = 1 << 20;

  LinkFileBytes() = default;
  LinkFileBytes(LinkFileBytes&& other) noexcept { *this = std::move(other); }
  LinkFileBytes& operator=(LinkFileBytes&& other) noexcept;
  ~LinkFileBytes() { release(); }

  // The bytes of `file`, mapped where it can be, else read.
  // A mapped file is taken to its end, a file that is read up to its first
  // Ctrl-Z, past which nothing counts.  `failed` is set when reading
  // stopped at an error, or when a file that could not be locked changed
  // while it was read; what came before it is kept.  `read_bytes` is the
  // most that one read asks for.  `name` is used in the read error for a
  // mapped file that fails to give its pages later or is cut short, and
  // in the waiting line where another program writes the file.
  // `may_map` false has the file read even where it could be mapped (see
  // may_map_while_replacing).
  // Throws std::bad_alloc when memory runs out.
  static LinkFileBytes from_file(std::FILE* file, const std::string& name, std::size_t read_bytes,
                                 bool* failed, bool may_map = true);
  // The bytes of `file`, read rather than mapped.
  // Read in reads of at most `read_bytes`, up to its end or its first
  // Ctrl-Z.  `size_hint` is the file's size when it is known, or 0; the
  // file may have changed size since.  `failed` as for from_file.  Throws
  // std::bad_alloc.
  static LinkFileBytes read_file(std::FILE* file, std::size_t size_hint, std::size_t read_bytes,
                                 bool* failed);
  // A copy of `data`.  Throws std::bad_alloc.
  static LinkFileBytes from_bytes(std::string_view data);

  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }

  // True when the mapped file has been cut short since it was mapped.
  // The bytes it lost need not have faulted when read: the system faults only
  // on whole memory pages past the new end, and the rest of the page that
  // holds it reads as zero bytes.  So whatever was made of the bytes counts
  // only when this is still false once it is made.  False for bytes that
  // are not mapped, which no other program can change.
  bool cut_short() const;

  // True when the bytes may be part old, part new: the mapped file has been
  // cut short, or, where no lock kept other programs from writing it, has
  // changed since it was opened.  Whatever was made of them counts only
  // while this is false.
  bool spoiled() const { return cut_short() || lock_.changed(); }

  // Lets other programs write the mapped file again, once its bytes are
  // used for the last time: before the run's turn at its own page.
  void let_go() { lock_.let_go(); }

  // Ends the run with the read error for the file and status 1.
  // The same end as a fault in reading the mapped bytes comes to.
  [[noreturn]] void fail_unreadable() const;

 private:
  void release();

  // The platform's half, in link_file_bytes_posix.cc or link_file_bytes_win.cc.
  //
  // The size of an open regular file whose size fits in memory, else 0.
  static std::size_t regular_size(std::FILE* file);
  // Maps the `size` bytes of `file`, followed by at least one NUL byte.
  // Sees to it that a page that cannot be read later ends the run with the
  // read error for `name`.  False when the file cannot be mapped so; it is
  // then read instead.
  bool map(std::FILE* file, std::size_t size, const std::string& name);
  void unmap();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped at data_, or 0 for a buffer
  std::string name_;        // the file's name as messages show it
  // Where the system lets another program cut a mapped file short (POSIX),
  // the mapped file, kept open so that its size can be looked at; else -1.
  int watched_ = -1;
  LinkFileLock lock_;  // held on a mapped file; a file read is let go once read
};

// Whether the link file `link_file` may stay mapped while the page at
// `page_path` is put in place.  False only where the system cannot replace
// a file with a view of it open (Windows) and the page is the link file
// itself (`cobweave x.html x`), which must then be read instead.
bool may_map_while_replacing(const FileId& link_file, const std::string& page_path);

#endif  // COBWEAVE_LINK_FILE_BYTES_H_
