#include "title_key.h"

#include <bit>
#include <cstring>

#include "compiler.h"

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;

using key_detail::byte_reversed;

// 0x80 in each byte of `word` that is zero, and maybe in bytes above the
// lowest such, where the borrow from it runs on.
std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - kOnes) & ~word & (kOnes * 0x80);
}

// `bytes` with each small letter folded to its capital: bytes from 0x80 up
// are kept apart, the others shifted so that 'a'..'z' alone reach 0x80
// when 0x1F below them is added and not when 0x05 above them is.
std::uint64_t folded(std::uint64_t bytes) {
  const std::uint64_t low7 = bytes & (kOnes * 0x7F);
  const std::uint64_t small =
      (low7 + kOnes * (0x80 - 'a')) & ~(low7 + kOnes * (0x80 - 'z' - 1)) & ~bytes &
      (kOnes * 0x80);
  return bytes - (small >> 2);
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
    const std::uint64_t ends = nul | zero_bytes(first_low ^ (kOnes * '\n')) |
                               zero_bytes(first_low ^ (kOnes * '\r'));
    if (ends != 0) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(ends)) / 8;
      bytes = at == 0 ? 0 : bytes & ~std::uint64_t{0} << (64 - 8 * at);
      if ((nul >> (8 * at) & 0x80) == 0)
        bytes |= std::uint64_t{'\n'} << (56 - 8 * at);
    }
  } else {
    std::size_t i = 0;
    unsigned c = 0;
    bytes = 0;
    while (i < 8) {
      c = static_cast<unsigned char>(text[i]);
      // NUL, LF and CR are the bytes up to 13 in the mask.
      if (c <= '\r' && (0x2401u >> c & 1) != 0)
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

int compare_titles(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    unsigned x = order_byte(*p);
    unsigned y = order_byte(*q);
    if (x != y)
      return static_cast<int>(x) - static_cast<int>(y);
    if (x == '\0' || x == '\n')
      return 0;
  }
}
