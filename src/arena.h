// A bump allocator for storage that lives as long as the link list does.
#ifndef COBWEAVE_ARENA_H_
#define COBWEAVE_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

// Arena hands out storage from large chunks and gives it all back at once.
// The link list keeps a million small texts, records and nodes for the whole
// run; one heap allocation each would cost time and a header per piece, so
// they are cut from chunks instead.  Chunks are never touched before use, so
// memory that is not handed out does not count against the process.
class Arena {
 public:
  static constexpr std::size_t kChunkSize = 2 << 20;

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

  template <typename T, typename... Args>
  T* make(Args&&... args) {
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  // Gives the unused end of the current chunk back to the system, for when
  // nothing more will be allocated for a while.  Later allocations still
  // work; they start a new chunk.
  void trim();

  // Gives back every chunk.  Nothing handed out before may be used after.
  void clear();

 private:
  void* allocate_slow(std::size_t size, std::size_t align);

  struct ChunkDeleter {
    void operator()(char* chunk) const;
  };
  using Chunk = std::unique_ptr<char, ChunkDeleter>;
  static Chunk new_chunk(std::size_t size);

  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// StableArray keeps its elements in fixed-size chunks, so that they never
// move as it grows, and still finds any of them by its index.  The link
// list's records and nodes live in two of these: pointers to them stay valid,
// and the ordering can reach the n-th node without a table of its own.
template <typename T>
class StableArray {
 public:
  static constexpr std::size_t kChunkShift = 14;
  static constexpr std::size_t kChunkLength = std::size_t{1} << kChunkShift;

  StableArray() = default;
  StableArray(const StableArray&) = delete;
  StableArray& operator=(const StableArray&) = delete;

  // Throws std::bad_alloc when memory runs out.
  T* push_back(const T& value) {
    if ((size_ & (kChunkLength - 1)) == 0) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.emplace_back(new T[kChunkLength]);
    }
    T* slot = &chunks_.back()[size_ & (kChunkLength - 1)];
    *slot = value;
    ++size_;
    return slot;
  }

  T& operator[](std::size_t i) { return chunks_[i >> kChunkShift][i & (kChunkLength - 1)]; }
  std::size_t size() const { return size_; }

  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

#endif  // COBWEAVE_ARENA_H_
