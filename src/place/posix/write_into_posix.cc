// Writing a page into the old file itself on POSIX systems.
#include "place/posix/write_into_posix.h"

#include <cerrno>
#include <cstddef>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_names/file_names.h"
#include "common/messages/messages.h"
#include "common/signals/signals.h"
#include "place/posix/file_identity_posix.h"
#include "place/posix/temp_files_posix.h"
#include "place/side_names.h"

namespace {

// Copies `size` bytes from the start of `from` to the start of `to`.
bool copy_bytes(int from, int to, off_t size) {
  static char buffer[1 << 16];
  for (off_t at = 0; at < size;) {
    const std::size_t want =
        static_cast<std::size_t>(size - at < off_t{sizeof buffer} ? size - at : sizeof buffer);
    ssize_t n = pread(from, buffer, want, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    for (ssize_t done = 0; done < n;) {
      ssize_t m = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), at + done);
      if (m < 0 && errno == EINTR)
        continue;
      if (m <= 0)
        return false;
      done += m;
    }
    at += n;
  }
  return true;
}

// Writes `size` bytes of `from` over `to`, cuts `to` to that size and
// flushes it to the disk.
bool overwrite(int from, int to, off_t size) {
  return copy_bytes(from, to, size) && ftruncate(to, size) == 0 && flush_bytes(to);
}

// Copies the `size` old bytes of `target` into `keep`, which stands in the
// open folder `keep_folder`, and flushes them and their name to the disk.
bool keep_old_bytes(int target, int keep, int keep_folder, off_t size) {
  return copy_bytes(target, keep, size) && flush_bytes(keep) && flush_folder(keep_folder, keep);
}

}  // namespace

bool rewrite_in_place(int target, int page, int folder, const std::string& near) {
  struct stat old, fresh;
  if (fstat(target, &old) != 0 || fstat(page, &fresh) != 0)
    return false;
  std::string kept;
  int keep = -1, keep_folder = -1;
  if (!make_temp_near(folder, near, kKeptBytesKind, kept, &keep, &keep_folder))
    return false;
  bool written = false, whole = true;
  if (keep_old_bytes(target, keep, keep_folder, old.st_size)) {
    keep_file_on_signal(kept.c_str());
    written = overwrite(page, target, fresh.st_size);
    whole = written || overwrite(keep, target, old.st_size);
    keep_set_id_bits(target, old);
  }
  close(keep);
  if (whole)
    remove_temp_file(keep_folder, kept);
  else
    report_old_contents_kept(name_in_messages(near), name_in_messages(kept));
  keep_file_on_signal(kept.c_str());
  if (keep_folder != folder)
    close(keep_folder);
  return written;
}
