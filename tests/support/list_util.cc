// The unit tests' helpers that read into the program's link list.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <vector>

#include "place/replace_file.h"
#include "read/line_reader.h"
#include "read/link_list.h"
#include "support/list_util.h"
#include "write/page_writer.h"

// The assertion returns from this function alone: when the file cannot be opened, the list keeps
// its old entries and the caller runs on.
void read_link_file_quietly(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  reset_link_list();
  LineReader in(f, "links.txt");
  testing::internal::CaptureStderr();
  read_link_file(in);
  testing::internal::GetCapturedStderr();
}

// The nodes lie side by side, so the pointer steps from head up to tail, which is not counted
// itself; equal ends give 0.
std::size_t nodes_in_file() {
  std::size_t n = 0;
  for (const LinkNode* node = link_list.head; node != link_list.tail; ++node)
    n += node->in_file();
  return n;
}

void append_link(std::string_view title, std::string_view url, std::string_view description) {
  const char* t = link_storage.texts.copy_text(title);
  const char* u = link_storage.texts.copy_text(url);
  const char* d = link_storage.texts.copy_text(description);
  append_record(LinkRecord{t, u, d});
}

void fill_list(const std::vector<ModelEntry>& entries) {
  reset_link_list();
  for (const ModelEntry& e : entries)
    append_link(e.title, e.url, e.description);
}

std::string page_through_file(const LinkList& list, std::size_t buffer_size) {
  // The folder is made on the first call and shared by later ones, so each page takes the place of
  // the one before and the result must be read back within the call.
  static const TempDir dir;
  const std::string path = dir.file("page.html");
  std::vector<char> buffer(buffer_size);
  ReplacementFile file;
  EXPECT_TRUE(file.open(path));
  EXPECT_TRUE(write_page_to_file(list, file, std::span<char>(buffer)));
  EXPECT_TRUE(file.commit());
  return read_file(path);
}
