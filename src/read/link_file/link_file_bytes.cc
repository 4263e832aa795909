/*
 * Brings the link file's bytes into one block of memory followed by a NUL, and gives that block
 * back once. from_file tries a mapping first and falls back to read_file, while from_bytes copies
 * a string. mapped_ tells the two kinds of block apart, so release() knows whether to unmap or
 * delete.
 */
#include "read/link_file/link_file_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/entries/text_bytes.h"
#include "common/messages/messages.h"

namespace {

// A buffer of `size` bytes, uninitialised.
char* new_buffer(std::size_t size) { return static_cast<char*>(::operator new(size)); }

}  // namespace

// Leaves `other` with null data and zero sizes, so that its destructor does not free the block a
// second time.
LinkFileBytes& LinkFileBytes::operator=(LinkFileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    name_ = std::move(other.name_);
    watched_ = std::exchange(other.watched_, -1);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void LinkFileBytes::release() {
  if (data_ != nullptr) {
    if (mapped_ != 0)
      unmap();
    else
      ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = mapped_ = 0;
  name_.clear();
  lock_.let_go();
}

void LinkFileBytes::fail_unreadable() const { fail_input_unreadable(name_); }

LinkFileBytes LinkFileBytes::from_file(std::FILE* file, const std::string& name,
                                       std::size_t read_bytes, bool* failed, bool may_map) {
  *failed = false;
  LinkFileLock lock;
  lock.take(file, name);
  const std::size_t size = regular_size(file);
  LinkFileBytes bytes;
  // A size of 0 may also mean input that is not a regular file, so it is read, not taken as empty.
  if (size == 0 || !may_map || !bytes.map(file, size, name)) {
    bytes = read_file(file, size, read_bytes, failed);
    *failed = *failed || lock.changed();
  } else {
    bytes.lock_ = std::move(lock);
  }
  bytes.name_ = name;
  return bytes;
}

// Reads in pieces into a buffer that grows as needed, up to the first
// Ctrl-Z, past which nothing counts: the source may be endless.  A file of
// known size gets a buffer that size, and a probe for more.
LinkFileBytes LinkFileBytes::read_file(std::FILE* file, std::size_t size_hint,
                                       std::size_t read_bytes, bool* failed) {
  *failed = false;
  if (read_bytes == 0)
    read_bytes = 1;
  LinkFileBytes bytes;
  // References into `bytes`, so that its destructor frees the buffer if a later allocation throws.
  char*& data = bytes.data_;
  std::size_t& size = bytes.size_;
  // One byte is kept for the NUL: a hint of 100 gives 101, and once 100 bytes are in, the probe
  // below finds the end without doubling the buffer.
  std::size_t capacity = size_hint > 0 ? size_hint + 1 : read_bytes + 1;
  data = new_buffer(capacity);
  for (;;) {
    if (size + 1 == capacity) {
      char probe;
      if (std::fread(&probe, 1, 1, file) == 0) {
        *failed = std::ferror(file) != 0;
        break;
      }
      if (capacity > SIZE_MAX / 2)
        throw std::bad_alloc();
      char* bigger = new_buffer(2 * capacity);
      std::memcpy(bigger, data, size);
      ::operator delete(data);
      data = bigger;
      capacity *= 2;
      data[size++] = probe;
      if (probe == kCtrlZ)
        break;
    }
    char* to = data + size;
    // At least 1, since the branch above has made room whenever only the NUL's byte was left.
    std::size_t want = std::min(read_bytes, capacity - 1 - size);
    std::size_t n = std::fread(to, 1, want, file);
    size += n;
    // Bytes read after the Ctrl-Z stay counted in `size`; LineReader's scan stops at it.
    if (std::memchr(to, kCtrlZ, n) != nullptr)
      break;
    if (n < want) {
      *failed = std::ferror(file) != 0;
      break;
    }
  }
  data[size] = '\0';
  return bytes;
}

LinkFileBytes LinkFileBytes::from_bytes(std::string_view data) {
  LinkFileBytes bytes;
  bytes.data_ = new_buffer(data.size() + 1);
  if (!data.empty())
    std::memcpy(bytes.data_, data.data(), data.size());
  bytes.data_[data.size()] = '\0';
  bytes.size_ = data.size();
  return bytes;
}
