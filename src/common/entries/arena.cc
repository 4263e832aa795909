#include "common/entries/arena.h"

#include <cstdint>
#include <cstring>

namespace {

// The alignment of the blocks (see kStorageBlockBytes).
constexpr std::align_val_t kBlockAlignment{kStorageBlockBytes};

}  // namespace

void BlockDeleter::operator()(char* block) const { ::operator delete(block, kBlockAlignment); }

Block new_block(std::size_t size, bool large_pages) {
  Block block(static_cast<char*>(::operator new(size, kBlockAlignment)));
  if (large_pages && size >= kStorageBlockBytes)
    advise_large_pages(block.get(), size - size % kStorageBlockBytes);
  return block;
}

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
  if (size > kStorageBlockBytes / 4) {
    large_.push_back(new_block(size + align, true));
    char* p = large_.back().get();
    return p + (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
  }
  chunks_.push_back(new_block(kStorageBlockBytes, !chunks_.empty()));
  next_ = chunks_.back().get();
  end_ = next_ + kStorageBlockBytes;
  return allocate(size, align);
}

void Arena::trim() {
  if (next_ != nullptr)
    release_pages(next_, end_);
  next_ = end_ = nullptr;
}

void Arena::clear() {
  large_.clear();
  next_ = end_ = nullptr;
  if (!chunks_.empty()) {
    chunks_.resize(1);
    next_ = chunks_[0].get();
    end_ = next_ + kChunkBytes;
  }
}
