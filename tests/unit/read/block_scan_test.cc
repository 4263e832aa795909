// The block scan: where a byte stands in a block, and whether any of a few
// bytes does, in each place of the four 16-byte quarters that SSE2 scans
// apart, and in a short block, whose zero padding is no NUL of the text.
#include "read/block_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

// Bytes in the heap that end where the block does, so that a scan reading
// past them is seen by the address sanitizer.
std::unique_ptr<char[]> filled(std::size_t size) {
  std::unique_ptr<char[]> bytes(new char[size]);
  for (std::size_t k = 0; k < size; ++k)
    bytes[k] = 'x';
  return bytes;
}

TextBlock block_of(const char* bytes, std::size_t size) {
  return size == TextBlock::kBytes ? TextBlock(bytes) : TextBlock(bytes, size);
}

TEST(TextBlock, FindsAByteInEveryPlace) {
  for (const std::size_t size : {64, 63, 48, 17, 16, 1}) {
    const std::uint64_t live = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
    std::unique_ptr<char[]> bytes = filled(size);
    {
      SCOPED_TRACE(testing::Message() << size << " bytes, no NUL");
      const TextBlock block = block_of(bytes.get(), size);
      EXPECT_EQ(block.places_of('\0'), 0u);
      EXPECT_FALSE(block.holds_any('\0'));
      EXPECT_EQ(block.places_of('x'), live);
    }
    for (std::size_t at = 0; at < size; ++at) {
      SCOPED_TRACE(testing::Message() << size << " bytes, NUL at " << at);
      bytes[at] = '\0';
      const TextBlock block = block_of(bytes.get(), size);
      const std::uint64_t bit = std::uint64_t{1} << at;
      EXPECT_EQ(block.places_of('\0'), bit);
      EXPECT_EQ(block.places_of('x'), live & ~bit);
      EXPECT_TRUE(block.holds_any('\0'));
      EXPECT_TRUE(block.holds_any('\r', '\0'));
      EXPECT_FALSE(block.holds_any('\r', '\n'));
      bytes[at] = 'x';
    }
  }
}

}  // namespace
