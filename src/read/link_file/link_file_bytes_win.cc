// The link file's bytes on Windows: a regular file is mapped, unless its
// last page holds no byte past its end.
#include <windows.h>

#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>

#include "common/file_names/file_names_win.h"
#include "common/messages/messages.h"
#include "common/signals/signals.h"
#include "read/link_file/link_file_bytes.h"

std::size_t LinkFileBytes::regular_size(std::FILE* file) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFREG) && st.st_size > 0 &&
      static_cast<unsigned long long>(st.st_size) < SIZE_MAX)
    return static_cast<std::size_t>(st.st_size);
  return 0;
}

bool LinkFileBytes::map(std::FILE* file, std::size_t size, const std::string& name) {
  // A view ends at the end of the file's last page, which the system fills
  // with zero bytes past the end of the file; when the file fills that page
  // exactly there is no byte after it to stop a scan, and the file is read
  // instead.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  if (size % system.dwPageSize == 0)
    return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const unsigned long long size64 = size;
  HANDLE mapping =
      CreateFileMappingA(handle, nullptr, PAGE_READONLY, static_cast<DWORD>(size64 >> 32),
                         static_cast<DWORD>(size64), nullptr);
  if (mapping == nullptr)
    return false;
  // The view keeps the mapping open.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  CloseHandle(mapping);
  if (view == nullptr)
    return false;

  // A page of the view that cannot be read (an I/O error, a drive gone, or
  // the file cut short where the system lets that happen) ends the run
  // with the read error for this file.
  const std::string message = input_read_error(name);
  const char* begin = static_cast<const char*>(view);
  report_input_fault_on_signal(
      begin, begin + (size + system.dwPageSize - 1) / system.dwPageSize * system.dwPageSize,
      message);

  data_ = static_cast<char*>(view);
  size_ = size;
  mapped_ = size;
  return true;
}

// Windows refuses to cut a file short while a view of it is open; where a
// host system does it all the same (wine's), the pages lost fault as any
// read error does.
bool LinkFileBytes::cut_short() const { return false; }

void LinkFileBytes::unmap() {
  forget_input_fault();
  UnmapViewOfFile(data_);
}

// A file with a view of it cannot be replaced, so the link file that the
// page is to replace, by this name or another, is read.
bool may_map_while_replacing(const FileId& link_file, const std::string& page_path) {
  return !link_file.same_as(file_id_of_name(page_path));
}
