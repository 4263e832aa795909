// The arena: pieces are aligned, distinct and keep their contents, whatever
// their sizes, across chunks and after a clear; and the stable array, whose
// elements keep their places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/entries/arena.h"

using namespace std::string_literals;

namespace {

struct Piece {
  unsigned char* data;
  std::size_t size;
  unsigned char fill;
};

// Hands out pieces of mixed sizes and alignments, small ones mostly and a
// few larger than a chunk, fills each with its own byte, then checks that
// every piece is aligned and still holds its byte, so none overlaps another.
void fill_and_check(Arena& arena, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> small(1, 300);
  std::uniform_int_distribution<std::size_t> large(Arena::kChunkBytes / 4 - 8,
                                                   Arena::kChunkBytes + 100);
  std::uniform_int_distribution<int> align_log(0, 6);
  std::vector<Piece> pieces;
  std::size_t total = 0;
  for (int i = 0; total < 6 * Arena::kChunkBytes; ++i) {
    std::size_t size = percent(rng) < 1 ? large(rng) : small(rng);
    std::size_t align = std::size_t{1} << align_log(rng);
    auto* p = static_cast<unsigned char*>(arena.allocate(size, align));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << "align " << align;
    unsigned char fill = static_cast<unsigned char>(i * 37 + 1);
    std::memset(p, fill, size);
    pieces.push_back({p, size, fill});
    total += size;
  }
  for (const Piece& piece : pieces) {
    for (std::size_t i = 0; i < piece.size; ++i) {
      if (piece.data[i] != piece.fill) {
        FAIL() << "piece of " << piece.size << " bytes overwritten at byte " << i;
      }
    }
  }
}

TEST(Arena, PiecesAreAlignedAndDistinct) {
  Arena arena;
  fill_and_check(arena, 1);
  arena.clear();
  fill_and_check(arena, 2);
}

TEST(Arena, CopyTextEndsWithNul) {
  Arena arena;
  const std::vector<std::string> texts = {"", "a", "Title\n", "a\0b"s,
                                          std::string(Arena::kChunkBytes * 2, 'x')};
  std::vector<const char*> copies;
  for (const std::string& t : texts)
    copies.push_back(arena.copy_text(t));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(copies[i], texts[i].data(), texts[i].size()), 0);
    EXPECT_EQ(copies[i][texts[i].size()], '\0');
  }
}

// Elements keep their values as the array grows, by push_back and by
// append, stand side by side, and are found again by index; an array
// trimmed goes on growing, and one cleared and filled anew holds only the
// new elements.
TEST(GrowingArray, ElementsKeepTheirValuesAsTheArrayGrows) {
  struct Item {
    std::size_t value;
    std::size_t check;
  };
  GrowingArray<Item> items;
  for (const std::size_t count : {std::size_t{300000}, std::size_t{5}, std::size_t{1025}}) {
    SCOPED_TRACE(count);
    items.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 2 == 0) {
        items.push_back(Item{i, ~i});
      } else {
        Item* slot = items.append();
        *slot = Item{i, ~i};
      }
      if (i == count / 2)
        items.trim();
    }
    ASSERT_EQ(items.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(&items[i], items.data() + i);
      ASSERT_EQ(items[i].value, i);
      ASSERT_EQ(items[i].check, ~i);
    }
    items.trim();
    ASSERT_EQ(items[count - 1].value, count - 1);
  }
}

}  // namespace
