// What the compiler and the processor offer, found out in this one place so
// that the units themselves only ask for what they use.
#ifndef COBWEAVE_COMPILER_H_
#define COBWEAVE_COMPILER_H_

#include <cstddef>
#include <cstdint>

// The smallest memory page of the processors we run on.  A read that stays
// within the page of a byte known to be readable cannot fault, which lets
// the scanners read whole blocks up to the end of that page.
inline constexpr std::uintptr_t kMemoryPage = 4096;

// The large memory page of the processors we run on, 2 MiB, in which a
// system may back memory and a file's cache so that one entry of the
// processor's address cache covers 512 memory pages.
inline constexpr std::size_t kLargeMemoryPage = std::size_t{1} << 21;

// Where `p` stands in its memory page.
inline std::uintptr_t page_offset(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) & (kMemoryPage - 1);
}

// SSE2, which every x86 processor we run on has; a build without it falls
// back to byte loops where the scanners would use it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define COBWEAVE_SSE2 1
#endif

#if defined(__GNUC__) || defined(__clang__)
// Marks a function that reads in whole blocks past the end of its data.
// Such an over-read may pass the end of an allocation but never the
// memory page of a byte known to be there, so it cannot fault; the address
// sanitizer, which watches allocations and not pages, would object.
#define COBWEAVE_READS_WHOLE_BLOCKS __attribute__((no_sanitize_address))
// Marks a function whose argument number `format_arg` is a printf format.
// The arguments from number `first` on are checked against it.
#define COBWEAVE_PRINTF_FORMAT(format_arg, first) __attribute__((format(printf, format_arg, first)))
// Asks for the memory at `address` to be brought into the cache.
#define COBWEAVE_PREFETCH(address) __builtin_prefetch(address)
// Marks a small function of a hot loop that is to be inlined wherever it
// is called, as the compiler may not do where it is called twice.
#define COBWEAVE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define COBWEAVE_READS_WHOLE_BLOCKS
#define COBWEAVE_PRINTF_FORMAT(format_arg, first)
#define COBWEAVE_PREFETCH(address) ((void)(address))
#define COBWEAVE_ALWAYS_INLINE inline
#endif

#ifdef COBWEAVE_SSE2
// The 16 bytes at `p`, of which only the first may be known to be there:
// the read stays within the memory page of a byte known to be there, so it
// cannot fault, but may pass the end of its allocation.
COBWEAVE_READS_WHOLE_BLOCKS inline __m128i load_block(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

#endif  // COBWEAVE_COMPILER_H_
