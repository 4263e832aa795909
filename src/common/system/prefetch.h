// A hint to start bringing memory into the cache before it is used.
#ifndef COBWEAVE_PREFETCH_H_
#define COBWEAVE_PREFETCH_H_

#include "common/system/compiler.h"

inline void prefetch(const void* address) { COBWEAVE_PREFETCH(address); }

#endif  // COBWEAVE_PREFETCH_H_
