// Which file an open file is, on Windows: its volume's serial number and
// its file index.
#include <windows.h>

#include <io.h>

#include "common/file_names/file_names_win.h"
#include "common/files/file_id.h"

namespace {

FileId file_id_of_handle(HANDLE handle) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.known = true;
  }
  return id;
}

}  // namespace

FileId file_id_of(std::FILE* file) {
  if (file == nullptr)
    return FileId{};
  return file_id_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}

// Opened for no access at all, so that any other opener's sharing allows it.
FileId file_id_of_name(const std::string& name) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE other = CreateFileW(system_path(name).c_str(), 0, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  const FileId id = file_id_of_handle(other);
  if (other != INVALID_HANDLE_VALUE)
    CloseHandle(other);
  return id;
}
