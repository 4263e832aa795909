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
  static constexpr std::size_t kChunkSize = 1 << 20;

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

  // Gives back every chunk.  Nothing handed out before may be used after.
  void clear();

 private:
  void* allocate_slow(std::size_t size, std::size_t align);

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

#endif  // COBWEAVE_ARENA_H_
