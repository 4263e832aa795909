#include "common/entries/title_key.h"

#include <bit>
#include <cstring>

#include "common/entries/text_bytes.h"
#include "common/system/compiler.h"

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;

using key_detail::byte_reversed;

// The high bit of each byte, where the word-wide tests leave their answers.
constexpr unsigned kHighBit = 0x80;

// The high bit in each byte of `word` that is zero, and maybe in bytes above the
// lowest such, where the borrow from it runs on.
std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & (kOnes * kHighBit); }

// The high bit in each byte of `word` that is `c`, as zero_bytes() sets it.
std::uint64_t bytes_equal(std::uint64_t word, char c) {
  return zero_bytes(word ^ kOnes * static_cast<unsigned char>(c));
}

// How far the answer of a byte's test lies above kCaseBit.
constexpr int kCaseShift = std::countr_zero(kHighBit) - std::countr_zero(unsigned{kCaseBit});
static_assert(kHighBit >> kCaseShift == kCaseBit);

// `bytes` with each small letter folded to its capital: bytes from kHighBit up
// are kept apart, the others shifted so that kFirstSmall..kLastSmall alone
// reach the high bit when it is added below the first and not when it is
// added above the last.
std::uint64_t folded(std::uint64_t bytes) {
  const std::uint64_t low7 = bytes & (kOnes * (kHighBit - 1));
  const std::uint64_t small = (low7 + kOnes * (kHighBit - kFirstSmall)) &
                              ~(low7 + kOnes * (kHighBit - kLastSmall - 1)) & ~bytes &
                              (kOnes * kHighBit);
  return bytes - (small >> kCaseShift);
}

}  // namespace

COBWEAVE_READS_WHOLE_BLOCKS
std::uint64_t folded_bytes(const char* text) {
  std::uint64_t bytes;
  if (page_offset(text) <= kMemoryPage - 8) {
    // The first NUL, LF or CR ends the title: a NUL before itself, the
    // others as a line feed after themselves.  With the first byte lowest,
    // the lowest byte flagged is the first of them.
    std::uint64_t first_low;
    std::memcpy(&first_low, text, 8);
    if constexpr (std::endian::native == std::endian::big)
      first_low = byte_reversed(first_low);
    bytes = byte_reversed(first_low);
    const std::uint64_t nul = zero_bytes(first_low);
    const std::uint64_t ends =
        nul | bytes_equal(first_low, kLineFeedBytes[0]) | bytes_equal(first_low, kLineFeedBytes[1]);
    if (ends != 0) {
      const unsigned end = static_cast<unsigned>(std::countr_zero(ends)) / 8;
      bytes = end == 0 ? 0 : bytes & ~std::uint64_t{0} << (64 - 8 * end);
      if ((nul >> (8 * end) & kHighBit) == 0)
        bytes |= std::uint64_t{'\n'} << (56 - 8 * end);
    }
  } else {
    std::size_t i = 0;
    unsigned c = 0;
    bytes = 0;
    while (i < 8) {
      c = static_cast<unsigned char>(text[i]);
      if (kEndsField[c])
        break;
      bytes = bytes << 8 | c;
      ++i;
    }
    if (i < 8 && c != '\0') {
      bytes = bytes << 8 | '\n';
      ++i;
    }
    bytes = i == 0 ? 0 : bytes << (8 * (8 - i));
  }
  return folded(bytes);
}
