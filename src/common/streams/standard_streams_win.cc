// The standard streams on Windows, whose run-time library opens them in text
// mode.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "common/streams/standard_streams.h"

void prepare_standard_streams() {
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}
