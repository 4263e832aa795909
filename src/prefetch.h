// A hint to start bringing memory into the cache before it is used.
#ifndef COBWEAVE_PREFETCH_H_
#define COBWEAVE_PREFETCH_H_

inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

#endif  // COBWEAVE_PREFETCH_H_
