// What a file is besides its contents, on POSIX systems.
#include "place/posix/file_identity_posix.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

#ifdef __linux__
// The names of the extended attributes of `fd`, each ended by a NUL.  False
// when they cannot be listed; a file system without them has none.
bool attribute_names(int fd, std::vector<char>* names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->resize(static_cast<std::size_t>(size));
    if (size == 0)
      return true;
    size = flistxattr(fd, names->data(), names->size());
    if (size >= 0) {
      names->resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
}

bool attribute_value(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0)
      return false;
    value->resize(static_cast<std::size_t>(size));
    size = fgetxattr(fd, name, value->data(), value->size());
    if (size >= 0) {
      value->resize(static_cast<std::size_t>(size));
      return true;
    }
    if (errno != ERANGE)
      return false;
  }
}

bool holds_name(const std::vector<char>& names, const char* name) {
  for (std::size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1)
    if (std::strcmp(names.data() + i, name) == 0)
      return true;
  return false;
}

// Gives `to` exactly the extended attributes of `from`: the access control
// list, security labels and the user's own.  False when one cannot be read,
// set or taken away.
bool copy_attributes(int from, int to) {
  std::vector<char> names, own, value, present;
  if (!attribute_names(from, &names) || !attribute_names(to, &own))
    return false;
  for (std::size_t i = 0; i < own.size(); i += std::strlen(own.data() + i) + 1) {
    const char* name = own.data() + i;
    if (!holds_name(names, name) && fremovexattr(to, name) != 0)
      return false;
  }
  for (std::size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1) {
    const char* name = names.data() + i;
    if (!attribute_value(from, name, &value))
      return false;
    if (attribute_value(to, name, &present) && present == value)
      continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0)
      return false;
  }
  return true;
}
#else
// Where extended attributes cannot be looked at, a file is taken to have
// none.
bool copy_attributes(int, int) { return true; }
#endif

// The bits of a file's mode that chmod sets: the rights, and the set-user-ID,
// set-group-ID and sticky bits; the rest say what kind of file it is.
mode_t settable_mode(const struct stat& st) {
  return st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO);
}

}  // namespace

bool give_old_identity(int from, int to, const struct stat& old) {
  struct stat now;
  if (fstat(to, &now) != 0)
    return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(to, old.st_uid, old.st_gid) != 0)
    return false;
  if (!copy_attributes(from, to) || fchmod(to, settable_mode(old)) != 0 || fstat(to, &now) != 0)
    return false;
  // A mode the system would not set as asked (a set-group-ID bit for a
  // group we are not in) counts as one that cannot be given.
  return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         settable_mode(now) == settable_mode(old);
}

void keep_set_id_bits(int fd, const struct stat& old) {
  struct stat now;
  if ((old.st_mode & (S_ISUID | S_ISGID)) != 0 && fstat(fd, &now) == 0 &&
      settable_mode(now) != settable_mode(old) && now.st_uid == geteuid())
    fchmod(fd, settable_mode(old));
}
