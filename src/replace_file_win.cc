// ReplacementFile on Windows.
#include "replace_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include "signals.h"

namespace {

// The folder part of `path`, with its trailing separator ("" for none).
std::string folder_of(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\' && path[i - 1] != ':')
    --i;
  return path.substr(0, i);
}

}  // namespace

// The page is made beside the old one and put in its place by ReplaceFile,
// which keeps the old file's attributes, security descriptor, creation time
// and short name; a new page is moved into place.  A read-only page may not
// be written.
bool ReplacementFile::open_target(const std::string& target) {
  final_path_ = target;
  DWORD attributes = GetFileAttributesA(final_path_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return false;
  std::string stem = folder_of(final_path_) + ".cobweave-" + std::to_string(_getpid()) + "-";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_path_ = stem + std::to_string(attempt);
    fd_ = _open(temp_path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                _S_IREAD | _S_IWRITE);
    if (fd_ < 0 && errno != EEXIST)
      break;
  }
  if (fd_ < 0 || !remove_file_on_signal(temp_path_.c_str())) {
    if (fd_ >= 0)
      _unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  return true;
}

bool ReplacementFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd_, data, piece);
    if (n <= 0)  // a full disk may also show as nothing written
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacementFile::close_file(int fd) { return _close(fd) == 0; }

void ReplacementFile::remove_file(const std::string& path) { _unlink(path.c_str()); }

void ReplacementFile::remove_created() {}  // the old name is never opened here

bool ReplacementFile::move_into_place() {
  if (GetFileAttributesA(final_path_.c_str()) != INVALID_FILE_ATTRIBUTES &&
      ReplaceFileA(final_path_.c_str(), temp_path_.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  // No old page, or one that cannot be replaced that way.
  return MoveFileExA(temp_path_.c_str(), final_path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
