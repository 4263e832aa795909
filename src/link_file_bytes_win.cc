// The link file's bytes on Windows.
#include <sys/stat.h>

#include <cstdint>

#include "link_file_bytes.h"

std::size_t LinkFileBytes::regular_size(std::FILE* file) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFREG) && st.st_size > 0 &&
      static_cast<unsigned long long>(st.st_size) < SIZE_MAX)
    return static_cast<std::size_t>(st.st_size);
  return 0;
}

// Every file is read.
bool LinkFileBytes::map(std::FILE*, std::size_t, const std::string&) { return false; }

void LinkFileBytes::unmap() {}
