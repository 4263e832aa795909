// The page writer's file sink: the whole page through buffers of every
// size, into the file that takes the old page's place, and a failed write
// that is not forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "place/replace_file.h"
#include "read/link_list.h"
#include "support/list_util.h"
#include "support/test_util.h"
#include "write/page_writer.h"

namespace {

using Link = ModelEntry;

// A fresh folder to write pages into, removed with them afterwards.
class PageFile : public ::testing::Test {
 protected:
  std::string page_path() const { return dir_.file("page.html"); }

  // Nothing but the page is left in the folder.
  void expect_only_the_page() const { EXPECT_EQ(list_dir(dir_.path()), Names{"page.html"}); }

  // Writes the page for the process-wide list into page_path() through the
  // file sink with a buffer of `buffer_size` bytes, and returns what the
  // file holds.  The bytes after the buffer must stay as they were.
  std::string write_with_buffer(std::size_t buffer_size) {
    constexpr std::size_t kGuard = 64;
    std::vector<char> memory(buffer_size + kGuard, '\x5a');
    ReplacementFile file;
    EXPECT_TRUE(file.open(page_path()));
    EXPECT_TRUE(write_page_to_file(link_list, file, std::span<char>(memory.data(), buffer_size)));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(std::string(memory.data() + buffer_size, kGuard), std::string(kGuard, '\x5a'))
        << "written past the end of the buffer";
    return read_file(page_path());
  }

  TempDir dir_;
};

// Buffers from a single byte up to a few KiB, so that the end of the buffer
// falls at every place in a line and in the 32-byte blocks that fields are
// copied in, with fields shorter and longer than the buffer and longer than
// a memory page.
TEST_F(PageFile, SmallBuffersGiveTheWholePage) {
  std::vector<Link> links;
  for (std::size_t length : {0, 1, 5, 31, 32, 33, 63, 64, 65, 100, 4095, 4096, 4097, 4128, 5000}) {
    const std::string text(length, 'x');
    links.push_back({"T" + text + "\n", text + "\n", "d" + text + "\n"});
    links.push_back({text + "\n", "u" + text + "\r\n", "*" + text + "\n"});
  }
  links.push_back({"Shift\x0eOut\n", "cut\x0ehere\n", "and\x0ehere\n"});
  links.push_back({"last", "without", "line feed"});

  for (std::size_t buffer_size : {1, 2, 7, 31, 32, 33, 64, 4095, 4096, 4097}) {
    // A first entry of each length up to 33 moves all that follows by
    // every offset within a block.
    for (std::size_t shift = 0; shift < std::min<std::size_t>(buffer_size, 34); ++shift) {
      SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", shift " + std::to_string(shift));
      std::vector<Link> shifted = {{"s\n", std::string(shift, 'p') + "\n", "*\n"}};
      shifted.insert(shifted.end(), links.begin(), links.end());
      fill_list(shifted);
      const std::string written = write_with_buffer(buffer_size);
      ASSERT_EQ(written.size(), model_page(shifted).size());
      ASSERT_TRUE(written == model_page(shifted));
    }
  }
  expect_only_the_page();
}

// The program's own buffer with the page reaching about 4 KiB before its
// end just ahead of a line of about 4 KiB, then many lines after it: the
// line must neither run past the buffer nor stop it being handed on.
TEST_F(PageFile, LineAcrossTheEndOfTheProgramsBuffer) {
  constexpr std::size_t kEntryFixed = 22;  // the bytes of a line besides its fields
  for (std::size_t line : {4096, 4097, 4100, 4102, 4128, 5000}) {
    for (int from_end : {4097, 4096, 4095, 4064}) {
      SCOPED_TRACE("line " + std::to_string(line) + " from " + std::to_string(from_end) +
                   " bytes before the end");
      // Lines of 23 bytes, then one of 23 to 45 bytes, up to where the
      // long line begins.
      const std::size_t before =
          kPageBufferSize - static_cast<std::size_t>(from_end) - kHead.size() - 23;
      std::vector<Link> links(before / 23, {"a\n", "u\n", "*\n"});
      links.push_back({"a\n", std::string(1 + before % 23, 'u') + "\n", "*\n"});
      links.push_back({"b\n", std::string(line - kEntryFixed - 1, 'v') + "\n", "*\n"});
      links.insert(links.end(), 2000, {"c\n", "x\n", "*\n"});
      fill_list(links);
      write_link_page(page_path().c_str());
      const std::string expected = model_page(links);
      ASSERT_EQ(expected.find("<A HREF=\"v"), kPageBufferSize - static_cast<std::size_t>(from_end));
      const std::string written = read_file(page_path());
      ASSERT_EQ(written.size(), expected.size());
      ASSERT_TRUE(written == expected);
    }
  }
  expect_only_the_page();
}

// Entries read from a mapped plain link file are written from the nodes
// that say where their lines lie: lines of the sizes around the 16- and
// 32-byte blocks and up to the most a node holds, CR LF and LF ends and
// hidden descriptions, through buffers from the least the block copy
// needs up to the program's own, so that the end of the buffer falls at
// every place in the lines.
TEST_F(PageFile, PlainFileEntriesGiveTheWholePage) {
  static const char kBytes[] = "aZ_ <&\"\t\x80\xff*";
  const std::size_t sizes[] = {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 200, 254, 255};
  std::mt19937 rng(9);
  // `first`, then `size` bytes drawn from kBytes, then a line feed.
  const auto line = [&](const char* first, std::size_t size) {
    std::string t(first);
    for (std::size_t i = 0; i < size; ++i)
      t += kBytes[rng() % (sizeof kBytes - 1)];
    t += '\n';
    return t;
  };
  std::vector<Link> links;
  std::string file_text;
  for (int i = 0; i < 600; ++i) {
    const std::string end = rng() % 3 == 0 ? "\r\n" : "\n";
    Link l{line("T", sizes[rng() % std::size(sizes)] - 1),
           line("", sizes[rng() % std::size(sizes)]),
           line(i % 4 == 0 ? "*" : "d", sizes[rng() % std::size(sizes)] - 1)};
    file_text += l.title.substr(0, l.title.size() - 1) + end + l.url.substr(0, l.url.size() - 1) +
                 end + l.description.substr(0, l.description.size() - 1) + end +
                 (i % 5 == 0 ? end : "");
    links.push_back(l);
  }
  const TempDir input_dir;
  write_file(input_dir.file("links.txt"), file_text);
  ASSERT_NO_FATAL_FAILURE(read_link_file_quietly(input_dir.file("links.txt")));
  ASSERT_TRUE(is_mapped(link_storage.source));
  ASSERT_EQ(link_list.tail - link_list.head, static_cast<std::ptrdiff_t>(links.size()));
  for (const LinkNode* n = link_list.head; n != link_list.tail; ++n)
    ASSERT_TRUE(n->in_file());

  const std::string expected = model_page(links);
  for (std::size_t buffer_size : {32, 33, 47, 64, 255, 256, 300, 1000, 4096}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    const std::string written = write_with_buffer(buffer_size);
    ASSERT_EQ(written.size(), expected.size());
    ASSERT_TRUE(written == expected);
  }
  write_link_page(page_path().c_str());
  EXPECT_TRUE(read_file(page_path()) == expected);
  expect_only_the_page();
}

// The file gets exactly the formatted page, also when the page is far larger
// than the program's buffer and holds a field larger than that buffer, and
// an older, longer page under the same name is gone.
TEST_F(PageFile, FileHoldsTheFormattedPage) {
  write_file(page_path(), "an older, longer page that must be gone entirely afterwards\n");

  reset_link_list();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> len(0, 600);
  for (int i = 0; i < 6000; ++i) {
    std::string title =
        "Title " + std::to_string(i) + std::string(static_cast<std::size_t>(len(rng)), 't');
    append_link(title + "\n", "https://example.org/" + std::to_string(i) + "\n",
                i % 3 == 0 ? "*\n" : std::string(static_cast<std::size_t>(len(rng)), 'd') + "\n");
    if (i == 3000)
      append_link("Huge\n", std::string(3u << 20, 'h') + "\n", "*\n");
  }
  const std::string expected = page_through_file(link_list, 4097);
  ASSERT_GT(expected.size(), 5u << 20);

  write_link_page(page_path().c_str());
  const std::string written = read_file(page_path());
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  expect_only_the_page();
}

#ifndef _WIN32
// The file-size limit as it was before a test lowered it, which the
// SIGXFSZ handler below puts back.
struct rlimit file_size_limit_before;

extern "C" void lift_file_size_limit(int) { setrlimit(RLIMIT_FSIZE, &file_size_limit_before); }
#endif

// A failed write is not forgotten when the writes after it would succeed:
// the page is reported as not written, and nothing more goes to the file.
// The first write of the page meets the file-size limit part way, and the
// signal that the failed write brings lifts the limit again at once.
TEST_F(PageFile, FailedWriteIsNotForgottenWhenLaterOnesWouldSucceed) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX file-size limit here";
#else
  fill_list(std::vector<Link>(2000, {"Title\n", "https://example.org/\n", "About it.\n"}));
  constexpr rlim_t kLimit = 1000;
  std::vector<char> buffer(4096);
  ReplacementFile file;
  ASSERT_TRUE(file.open(page_path()));
  std::string temp;
  for (const std::string& n : list_dir(dir_.path()))
    if (is_temp_name(n))
      temp = dir_.file(n);
  ASSERT_NE(temp, "");

  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &file_size_limit_before), 0);
  if (file_size_limit_before.rlim_cur != RLIM_INFINITY &&
      file_size_limit_before.rlim_cur < (rlim_t{1} << 20))
    GTEST_SKIP() << "needs a file-size limit of at least 1 MiB here";
  struct sigaction lift = {}, signal_before;
  lift.sa_handler = lift_file_size_limit;
  sigemptyset(&lift.sa_mask);
  ASSERT_EQ(sigaction(SIGXFSZ, &lift, &signal_before), 0);
  struct rlimit low = file_size_limit_before;
  low.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const bool written = write_page_to_file(link_list, file, std::span<char>(buffer));
  struct rlimit after;
  getrlimit(RLIMIT_FSIZE, &after);
  setrlimit(RLIMIT_FSIZE, &file_size_limit_before);
  sigaction(SIGXFSZ, &signal_before, nullptr);

  EXPECT_EQ(after.rlim_cur, file_size_limit_before.rlim_cur) << "the limit was never met";
  EXPECT_FALSE(written);
  struct stat st;
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kLimit));
  file.discard();
  EXPECT_EQ(list_dir(dir_.path()), Names{});
#endif
}

}  // namespace
