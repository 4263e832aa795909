// How titles compare: the fold of a byte that the title order rests on, and
// title bytes gathered into integers whose order is the order of the titles,
// for the reader and the ordering.  Titles compare byte by byte, as
// order_byte() gives them, up to the line feed that ends them; the keys are
// the same rule sixteen bytes at a time.
#ifndef COBWEAVE_TITLE_KEY_H_
#define COBWEAVE_TITLE_KEY_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/system/compiler.h"

// The small letters, which the title order folds to their capitals by
// taking kCaseBit away; the word and block forms of the fold below are made
// from these bounds too.
inline constexpr unsigned char kFirstSmall = 'a';
inline constexpr unsigned char kLastSmall = 'z';
inline constexpr unsigned char kCaseBit = 'a' - 'A';

// A title byte as the ordering compares it: small letters folded to
// capitals, and a CR read as the line feed that it stands for.
inline unsigned order_byte(unsigned char c) {
  if (c == '\r')
    return '\n';
  return c >= kFirstSmall && c <= kLastSmall ? c - kCaseBit : c;
}

// True when a byte of a key ends its title: a zero past its end or the
// line feed that ends it.  A title goes on past any other.
inline bool ends_title(std::uint64_t byte) { return byte == 0 || byte == '\n'; }

// Sixteen title bytes as two words, the first byte in the highest bits of
// the first word, so that comparing the words in turn compares the bytes.
struct TitleKey {
  static constexpr unsigned kBytes = 16;

  std::uint64_t high;  // bytes 0 to 7
  std::uint64_t low;   // bytes 8 to 15
};

namespace key_detail {

// `w` with the order of its eight bytes reversed.
inline std::uint64_t byte_reversed(std::uint64_t w) {
  w = (w & 0x00000000FFFFFFFFu) << 32 | w >> 32;
  w = (w & 0x0000FFFF0000FFFFu) << 16 | (w >> 16 & 0x0000FFFF0000FFFFu);
  return (w & 0x00FF00FF00FF00FFu) << 8 | (w >> 8 & 0x00FF00FF00FF00FFu);
}

// The eight bytes at `p` as a number, the first in the highest bits.
inline std::uint64_t first_high(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little)
    w = byte_reversed(w);
  return w;
}

#ifdef COBWEAVE_SSE2
// 0xFF in the first 16 places, then zeros, and a line feed in place 16:
// 16 bytes read from 16 - n on keep the first n bytes of a block, and put a
// line feed right after them.
inline constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr unsigned char kEnd[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\n'};
#endif

}  // namespace key_detail

// The key of the `size` bytes at `text`, a title (or what is left of one)
// that holds no NUL, CR or LF and is ended by its line feed: the bytes
// folded, then the line feed, then zeros.  Reads only the bytes of the
// memory page of the title's last byte or of its line feed beyond them, so
// that the line feed need not be there any more when it is called (a link
// file rewritten under the run).
inline TitleKey plain_title_key(const char* text, std::size_t size) {
  const std::size_t have = size < 16 ? size : 16;
  unsigned char bytes[16];
#ifdef COBWEAVE_SSE2
  __m128i v;
  if (page_offset(text) <= kMemoryPage - 16) {
    v = load_block(text);
  } else {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, text, have);
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  // Signed compares: bytes from 0x80 up are below every small letter.
  const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(kFirstSmall - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8(kLastSmall + 1)));
  v = _mm_sub_epi8(v, _mm_and_si128(small, _mm_set1_epi8(kCaseBit)));
  const __m128i keep =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_detail::kKeep + 16 - have));
  const __m128i end =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_detail::kEnd + 16 - have));
  v = _mm_or_si128(_mm_and_si128(v, keep), end);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), v);
#else
  for (std::size_t i = 0; i < 16; ++i) {
    if (i < have) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      bytes[i] = static_cast<unsigned char>(order_byte(c));
    } else {
      bytes[i] = i == have ? '\n' : 0;
    }
  }
#endif
  return TitleKey{key_detail::first_high(bytes), key_detail::first_high(bytes + 8)};
}

// The first eight title bytes from `text` on, folded, the first in the
// highest bits, for a title that runs up to its first NUL, CR or LF: a CR
// or LF there is its line feed, which is compared too, and places past the
// end hold zeros.  Reads past the title only within the memory page of its
// last byte.
std::uint64_t folded_bytes(const char* text);

// The key of a title that runs up to its first NUL, CR or LF, from `text`
// on: folded_bytes twice, the second only when the title goes on.
inline TitleKey ended_title_key(const char* text) {
  const std::uint64_t high = folded_bytes(text);
  return TitleKey{high, ends_title(high & 0xFF) ? 0 : folded_bytes(text + 8)};
}

#endif  // COBWEAVE_TITLE_KEY_H_
