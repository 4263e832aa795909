// The list's storage on Windows, where blocks come from the C++ heap with
// small pages and stay with the process until it ends.
#include "common/entries/arena.h"

void advise_large_pages(char*, std::size_t) {}

void release_pages(char*, char*) {}
