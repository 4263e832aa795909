// The unit tests' helpers that read into the program's link list.
#include <gtest/gtest.h>

#include <cstdio>

#include "line_reader.h"
#include "link_list.h"
#include "test_util.h"

// A failed ASSERT_NE returns from this function only, so callers that depend on the list should
// wrap the call in ASSERT_NO_FATAL_FAILURE.
void read_link_file_quietly(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  reset_link_list();
  LineReader in(f, "links.txt");
  testing::internal::CaptureStderr();
  read_link_file(in);
  // Ends the capture and drops its text.
  testing::internal::GetCapturedStderr();
}

std::size_t nodes_in_file() {
  std::size_t n = 0;
  for (const LinkNode* node = link_list.head; node != link_list.tail; ++node)
    n += node->in_file();
  return n;
}
