// Title bytes as the ordering compares them, gathered into integers whose
// order is the order of the titles.
#ifndef COBWEAVE_TITLE_KEY_H_
#define COBWEAVE_TITLE_KEY_H_

#include <cstddef>
#include <cstdint>

// A title byte as compare_titles and the ordering compare it: small
// letters folded to capitals, and a CR read as the line feed that it
// stands for.
inline unsigned order_byte(unsigned char c) {
  if (c == '\r')
    return '\n';
  return c >= 'a' && c <= 'z' ? c - 0x20u : c;
}

// True when a title goes on past a byte of its key: the byte is neither a
// zero past its end nor the line feed that ends it.
inline bool goes_on(std::uint64_t byte) { return byte != 0 && byte != '\n'; }

// Sixteen title bytes as two words, the first byte in the highest bits of
// the first word, so that comparing the words in turn compares the bytes.
struct TitleKey {
  std::uint64_t high;  // bytes 0 to 7
  std::uint64_t low;   // bytes 8 to 15
};

// The key of the `size` bytes at `text`, a title (or what is left of one)
// that holds no NUL, CR or LF and is ended by its line feed: the bytes
// folded, then the line feed, then zeros.  Reads only the bytes of the
// memory page of the title's last byte or of its line feed beyond them, so
// that the line feed need not be there any more when it is called (a link
// file rewritten under the run).
TitleKey plain_title_key(const char* text, std::size_t size);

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
  return TitleKey{high, goes_on(high & 0xFF) ? folded_bytes(text + 8) : 0};
}

#endif  // COBWEAVE_TITLE_KEY_H_
