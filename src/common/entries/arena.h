// A bump allocator for storage that lives as long as the link list does.
#ifndef COBWEAVE_ARENA_H_
#define COBWEAVE_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/system/compiler.h"

// The size in bytes of the blocks that the list's memory comes in, aligned to
// it: a large page, so that the system can back each block with one, which
// spares many of the page faults of filling a hundred megabytes and many of
// the address-translation misses of visiting it in title order.
constexpr std::size_t kStorageBlockBytes = kLargeMemoryPage;

struct BlockDeleter {
  void operator()(char* block) const;
};
using Block = std::unique_ptr<char, BlockDeleter>;

// A block of at least `size` bytes, not yet touched, backed by large pages
// where the system has them and `large_pages` asks for them.  The first
// block of a store is kept to small pages, so that a short list costs little
// memory.  Throws std::bad_alloc.
Block new_block(std::size_t size, bool large_pages);

// The platform's halves (arena_posix.cc, arena_win.cc).  Asks the system
// to back the `size` bytes at `block` with large pages, where it can.
void advise_large_pages(char* block, std::size_t size);
// Gives the whole pages within [from, to) back to the system where it lets
// us; they read as zeros if touched again.
void release_pages(char* from, char* to);

// Arena hands out storage from large chunks and gives it all back at once.
// The link list keeps, for the whole run, a copy of each line that it cannot
// use where it stands in the link file (one with a stray carriage return, a
// last line without a line feed) and of each entry added by append_link;
// cutting them from chunks spares a heap allocation and its header per
// copy.  Chunks are never touched before use, so memory that is not handed
// out does not count against the process.
class Arena {
 public:
  // The size in bytes of the chunks that small pieces are cut from.
  static constexpr std::size_t kChunkBytes = kStorageBlockBytes;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Storage for `size` bytes aligned to `align` (a power of two).  Throws
  // std::bad_alloc when memory runs out.
  void* allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (size + pad > static_cast<std::size_t>(end_ - next_))
      return allocate_slow(size, align);
    char* p = next_ + pad;
    next_ = p + size;
    return p;
  }

  // A NUL-ended copy of `text`.
  char* copy_text(std::string_view text);

  // Gives the unused end of the current chunk back to the system, for when
  // nothing more will be allocated for a while.  Later allocations still
  // work; they start a new chunk.
  void trim();

  // Gives back everything handed out, and every chunk but the first, which
  // is used again.  Nothing handed out before may be used after.
  void clear();

 private:
  void* allocate_slow(std::size_t size, std::size_t align);

  std::vector<Block> chunks_;  // of kChunkBytes bytes each
  std::vector<Block> large_;   // one large piece each
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// GrowingArray keeps trivially copyable elements side by side in one block
// that grows as they come, so that a walk over them in index order is a
// walk through memory, and an index is all it takes to find one.  The link
// list's nodes live in one of these; so do the records of entries that do
// not fit a node.  Where the system lets a large block grow in place, as
// it does for blocks it maps, growing copies nothing.
template <typename T>
class GrowingArray {
 public:
  GrowingArray() = default;
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;
  ~GrowingArray() { std::free(data_); }

  // Throws std::bad_alloc when memory runs out.
  T* push_back(const T& value) {
    if (size_ == capacity_)
      reserve(capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2);
    T* slot = data_ + size_++;
    std::memcpy(static_cast<void*>(slot), &value, sizeof(T));
    return slot;
  }

  // A new last element, not yet written.  Throws std::bad_alloc.
  T* append() {
    if (size_ == capacity_)
      reserve(capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2);
    return data_ + size_++;
  }

  // Makes room for `count` elements in all.  Throws std::bad_alloc.
  void reserve(std::size_t count) {
    if (count <= capacity_)
      return;
    if (count > SIZE_MAX / sizeof(T))
      throw std::bad_alloc();
    void* grown = std::realloc(data_, count * sizeof(T));
    if (grown == nullptr)
      throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = count;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

  // Gives the room past the last element back.
  void trim() {
    if (size_ == capacity_ || size_ == 0)
      return;
    if (void* kept = std::realloc(data_, size_ * sizeof(T))) {
      data_ = static_cast<T*>(kept);
      capacity_ = size_;
    }
  }

  // Empties the array; its room stays, to be used again.
  void clear() { size_ = 0; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

#endif  // COBWEAVE_ARENA_H_
