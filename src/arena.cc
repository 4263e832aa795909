#include "arena.h"

#include <cstdint>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Chunks are aligned so that the system can back them with large pages,
// which spares it most of the page faults of filling a hundred megabytes.
constexpr std::size_t kChunkAlign = Arena::kChunkSize;

}  // namespace

void Arena::ChunkDeleter::operator()(char* chunk) const {
  ::operator delete(chunk, std::align_val_t{kChunkAlign});
}

Arena::Chunk Arena::new_chunk(std::size_t size) {
  Chunk chunk(static_cast<char*>(::operator new(size, std::align_val_t{kChunkAlign})));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= kChunkSize)
    madvise(chunk.get(), size - size % kChunkSize, MADV_HUGEPAGE);
#endif
  return chunk;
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
  if (size > kChunkSize / 4) {
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back(new_chunk(size + align));
    char* p = chunks_.back().get();
    return p + (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
  }
  chunks_.reserve(chunks_.size() + 1);
  chunks_.push_back(new_chunk(kChunkSize));
  next_ = chunks_.back().get();
  end_ = next_ + kChunkSize;
  return allocate(size, align);
}

void Arena::trim() {
#ifdef __linux__
  constexpr std::uintptr_t kPage = 4096;
  std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(next_) + kPage - 1) & ~(kPage - 1);
  std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end_) & ~(kPage - 1);
  if (next_ != nullptr && from < to)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
  next_ = end_ = nullptr;
}

void Arena::clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  next_ = end_ = nullptr;
}
