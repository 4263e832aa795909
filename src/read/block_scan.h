// The scan of the link file's text in blocks of 64 bytes, with SSE2 where
// the processor has it and byte by byte where it does not.
#ifndef COBWEAVE_BLOCK_SCAN_H_
#define COBWEAVE_BLOCK_SCAN_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/system/compiler.h"

// TextBlock is 64 bytes of text, or the fewer left at its end, loaded once
// and then asked where a byte stands in them, or whether any of a few bytes
// does: bit i of a mask stands for the byte i places on.  It exists so that
// the two readers of the link file, the one-pass reader of the plain form
// and the line reader, share one way of scanning their blocks, and one
// stand-in for builds without SSE2, while each asks only for the bytes it
// needs and when it needs them.  Its functions are inline, for the scan of
// the plain form is the hot loop of a run.
class TextBlock {
 public:
  static constexpr std::size_t kBytes = 64;

  // The 64 bytes at `p`.
  explicit TextBlock(const char* p) { load(p); }

  // The `count` bytes at `p`, at most 64: the places past them are in no
  // mask.  Reads only those bytes.
  TextBlock(const char* p, std::size_t count)
      : live_(count < kBytes ? (std::uint64_t{1} << count) - 1 : ~std::uint64_t{0}) {
    char bytes[kBytes] = {};
    std::memcpy(bytes, p, count < kBytes ? count : kBytes);
    load(bytes);
  }

  // The places of the block that hold `c`.
  std::uint64_t places_of(char c) const {
#ifdef COBWEAVE_SSE2
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t places = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned quarter =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(quarters_[k], wanted)));
      places |= std::uint64_t{quarter} << (16 * k);
    }
#else
    std::uint64_t places = 0;
    for (std::size_t k = 0; k < kBytes; ++k)
      places |= std::uint64_t{bytes_[k] == c} << k;
#endif
    return places & live_;
  }

  // Whether any place of the block holds one of `bytes`: cheaper than their
  // places, for bytes that are rare.
  template <typename... Bytes>
  bool holds_any(Bytes... bytes) const {
    static_assert((std::same_as<Bytes, char> && ...), "the bytes are chars");
#ifdef COBWEAVE_SSE2
    // The padding of a short block may hold one of them; its places tell.
    if (live_ != ~std::uint64_t{0})
      return (places_of(bytes) | ...) != 0;
    __m128i found = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k)
      ((found = _mm_or_si128(found, _mm_cmpeq_epi8(quarters_[k], _mm_set1_epi8(bytes)))), ...);
    return _mm_movemask_epi8(found) != 0;
#else
    return (places_of(bytes) | ...) != 0;
#endif
  }

 private:
#ifdef COBWEAVE_SSE2
  void load(const char* p) {
    for (int k = 0; k < 4; ++k)
      quarters_[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  }
  __m128i quarters_[4];
#else
  void load(const char* p) { std::memcpy(bytes_, p, kBytes); }
  char bytes_[kBytes];
#endif
  std::uint64_t live_ = ~std::uint64_t{0};
};

#endif  // COBWEAVE_BLOCK_SCAN_H_
