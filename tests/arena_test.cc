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

#include "arena.h"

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

// Elements keep their addresses as the array grows across blocks, are
// found again by index, and an array cleared (or trimmed) and filled anew
// hands out each place once.
TEST(StableArray, ElementsStayWhereTheyWerePutAcrossBlocksAndClears) {
  struct Item {
    std::size_t value;
    std::size_t check;
  };
  StableArray<Item> items;
  const std::size_t per_block = StableArray<Item>::kElementsPerBlock;
  for (const std::size_t count : {2 * per_block + 3, per_block, per_block + 1, std::size_t{5}}) {
    SCOPED_TRACE(count);
    items.clear();
    std::vector<Item*> places;
    for (std::size_t i = 0; i < count; ++i) {
      places.push_back(items.push_back(Item{i, ~i}));
      if (i == per_block / 2)
        items.trim();
    }
    ASSERT_EQ(items.size(), count);
    std::vector<Item*> sorted = places;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a place twice";
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(&items[i], places[i]) << i;
      ASSERT_EQ(items[i].value, i);
      ASSERT_EQ(items[i].check, ~i);
    }
  }
}

}  // namespace
