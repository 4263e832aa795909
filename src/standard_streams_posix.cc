// The standard streams where every stream is binary.
#include <cstdio>

#include "standard_streams.h"

void prepare_standard_streams() { std::setvbuf(stderr, nullptr, _IONBF, 0); }
