#include "arena.h"

#include <cstdint>
#include <cstring>

char* Arena::copy_text(std::string_view text) {
  char* p = static_cast<char*>(allocate(text.size() + 1, 1));
  if (!text.empty())
    std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

void* Arena::allocate_slow(std::size_t size, std::size_t align) {
  // A piece much larger than a chunk gets a chunk of its own, so that the
  // rest of the current chunk is not wasted.
  if (size > kChunkSize / 4) {
    chunks_.reserve(chunks_.size() + 1);
    chunks_.emplace_back(new char[size + align]);
    char* p = chunks_.back().get();
    return p + (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
  }
  chunks_.reserve(chunks_.size() + 1);
  chunks_.emplace_back(new char[kChunkSize]);
  next_ = chunks_.back().get();
  end_ = next_ + kChunkSize;
  return allocate(size, align);
}

void Arena::clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  next_ = end_ = nullptr;
}
