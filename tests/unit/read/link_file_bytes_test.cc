// The link file's bytes: a regular file mapped, with a NUL byte after it
// whatever its size; a pipe, or a file read rather than mapped, read in
// pieces into a buffer that grows, with the reads made small so that every
// piece and every growth of the buffer is crossed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdint>

#include "common/system/compiler.h"
#include "read/link_file/link_file_bytes.h"
#include "support/list_util.h"
#include "support/test_util.h"

using namespace std::string_literals;

namespace {

// Bytes of every value but Ctrl-Z, seeded.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) {
    c = static_cast<char>(rng());
    if (c == '\x1A')
      c = 'z';
  }
  return s;
}

// A file in a folder of its own holding `bytes`, removed on destruction.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) { write_file(name(), bytes); }
  std::string name() const { return dir_.file("links"); }
  std::FILE* open() const { return std::fopen(name().c_str(), "rb"); }
  // The file's bytes as a run takes them, read 3 bytes at a time where they
  // are not mapped; `failed` as for LinkFileBytes::from_file.
  LinkFileBytes bytes(bool* failed) const {
    std::FILE* f = open();
    if (f == nullptr)
      throw std::runtime_error("cannot open " + name());
    LinkFileBytes bytes = LinkFileBytes::from_file(f, name(), 3, failed);
    std::fclose(f);
    return bytes;
  }

 private:
  TempDir dir_;
};

// The read end of a pipe that a thread fills with `bytes` and then closes.
// On destruction whatever is left in the pipe is drained, so that the
// writer never meets a broken pipe, and the thread is joined.
class PipeSource {
 public:
  explicit PipeSource(std::string bytes) : bytes_(std::move(bytes)) {
    int fds[2];
#ifdef _WIN32
    EXPECT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
    file_ = _fdopen(fds[0], "rb");
#else
    EXPECT_EQ(pipe(fds), 0);
    file_ = fdopen(fds[0], "rb");
#endif
    const int out = fds[1];
    writer_ = std::thread([this, out] {
      std::string_view rest = bytes_;
      while (!rest.empty()) {
        // Pieces of odd sizes, so that reads find the pipe holding less
        // than they ask for.
        std::size_t piece = std::min<std::size_t>(rest.size(), 4093);
#ifdef _WIN32
        int n = _write(out, rest.data(), static_cast<unsigned>(piece));
#else
        ssize_t n = write(out, rest.data(), piece);
#endif
        if (n <= 0)
          break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
#ifdef _WIN32
      _close(out);
#else
      close(out);
#endif
    });
  }
  ~PipeSource() {
    if (file_ != nullptr) {
      while (std::fgetc(file_) != EOF) {
      }
      std::fclose(file_);
    }
    writer_.join();
  }
  std::FILE* file() const { return file_; }

 private:
  std::string bytes_;
  std::FILE* file_ = nullptr;
  std::thread writer_;
};

// The bytes held, and the NUL that must follow them.
std::string held(const LinkFileBytes& bytes) {
  EXPECT_EQ(bytes.data()[bytes.size()], '\0');
  return std::string(bytes.data(), bytes.size());
}

const std::size_t kReadSizes[] = {1, 2, 3, 7, 4096, LinkFileBytes::kReadBytes};

struct PipeCase {
  const char* name;
  std::string input;
  std::string held;  // what is kept: all of it, or up to a Ctrl-Z at least
};

TEST(LinkFileBytes, PipeIsReadWhole) {
  const std::string big = random_bytes(300000, 1);
  const std::vector<PipeCase> cases = {
      {"empty", "", ""},
      {"one byte", "x", "x"},
      {"NUL bytes", "\0\0a\0"s, "\0\0a\0"s},
      {"lines", "one\r\ntwo\nthree", "one\r\ntwo\nthree"},
      {"larger than many reads and pipe buffers", big, big},
      {"Ctrl-Z first",
       "\x1A"
       "after",
       "\x1A"},
      {"Ctrl-Z after a large part", big + "\x1A" + big, big + "\x1A"},
  };
  for (std::size_t read : kReadSizes) {
    for (const PipeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read));
      PipeSource source(c.input);
      ASSERT_NE(source.file(), nullptr);
      bool failed = true;
      LinkFileBytes bytes = LinkFileBytes::from_file(source.file(), "pipe", read, &failed);
      EXPECT_FALSE(failed);
      EXPECT_FALSE(is_mapped(bytes));
      const std::string got = held(bytes);
      // Nothing past a Ctrl-Z counts, so a read that took in some of it
      // may keep it.
      ASSERT_GE(got.size(), c.held.size());
      EXPECT_TRUE(got.substr(0, c.held.size()) == c.held);
      EXPECT_TRUE(c.input.compare(0, got.size(), got) == 0);
      if (c.held == c.input) {
        EXPECT_EQ(got.size(), c.input.size());
      }
      // Moved, the bytes stay where they are.
      const char* at = bytes.data();
      LinkFileBytes moved = std::move(bytes);
      EXPECT_EQ(moved.data(), at);
      EXPECT_EQ(moved.size(), got.size());
    }
  }
}

// A regular file is mapped, and a NUL byte follows its bytes also when they
// fill their last page exactly, or a whole large page.  On POSIX systems
// the mapping starts on a large page's boundary, so that a file cached in
// large pages can be mapped in them.
TEST(LinkFileBytes, RegularFileIsHeldWithANulAfterIt) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{1} << 20, std::size_t{2} << 20,
                           (std::size_t{2} << 20) + 1}) {
    SCOPED_TRACE(size);
    const std::string input = random_bytes(size, static_cast<unsigned>(size));
    ScratchFile file(input);
    bool failed = true;
    LinkFileBytes bytes = file.bytes(&failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(held(bytes) == input);
#ifdef _WIN32
    // A file that fills its last page exactly is read instead.
    EXPECT_EQ(is_mapped(bytes), size % 4096 != 0);
#else
    EXPECT_TRUE(is_mapped(bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % kLargeMemoryPage, 0u);
#endif
  }
}

// The page of a run may replace the very link file it reads.  Where a
// mapped file cannot be replaced, that file is read instead.
TEST(LinkFileBytes, FileThatThePageReplaces) {
  const std::string input = random_bytes(5000, 3);
  ScratchFile file(input), other("other");
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "the page replaces the file" : "the page replaces another file");
    std::FILE* f = file.open();
    ASSERT_NE(f, nullptr);
    bool failed = true;
    const bool may_map = may_map_while_replacing(file_id_of(f), same ? file.name() : other.name());
    LinkFileBytes bytes = LinkFileBytes::from_file(f, file.name(), 3, &failed, may_map);
    std::fclose(f);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(held(bytes) == input);
#ifdef _WIN32
    EXPECT_EQ(is_mapped(bytes), !same);
#else
    EXPECT_TRUE(is_mapped(bytes));
#endif
  }
}

#ifndef _WIN32
// True when another open file of `name` can be locked exclusively now, as
// a run that writes its page into that file locks it.
bool may_be_written_into(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0)
    close(fd);
  return locked;
}

// A mapped file is held shared for as long as its bytes are used, past the
// close of the stream it was read from, until it is let go of; a file read
// into memory only until it is read.  Other readers share the hold.
TEST(LinkFileBytes, FileIsHeldAgainstWritersWhileItsBytesAreUsed) {
  ScratchFile file(random_bytes(5000, 4));
  for (bool may_map : {true, false}) {
    SCOPED_TRACE(may_map ? "mapped" : "read");
    std::FILE* f = file.open();
    ASSERT_NE(f, nullptr);
    bool failed = true;
    LinkFileBytes bytes = LinkFileBytes::from_file(f, file.name(), 3, &failed, may_map);
    std::fclose(f);
    EXPECT_FALSE(failed);
    EXPECT_EQ(is_mapped(bytes), may_map);
    EXPECT_EQ(may_be_written_into(file.name()), !may_map);
    bool also_failed = true;
    LinkFileBytes other = file.bytes(&also_failed);
    EXPECT_FALSE(also_failed) << "a second reader is held off";
    EXPECT_FALSE(bytes.spoiled());
    bytes.let_go();
    other.let_go();
    EXPECT_TRUE(may_be_written_into(file.name()));
  }
}
#endif

// A file read rather than mapped starts from the size it had when it was
// opened, which it may no longer have: the read goes on past a size that
// turns out too small, and stops early at one too large.
TEST(LinkFileBytes, FileReadFromASizeThatMayBeWrong) {
  const std::string input = random_bytes(100000, 2);
  ScratchFile file(input);
  for (std::size_t hint : {std::size_t{1}, std::size_t{99999}, std::size_t{100000},
                           std::size_t{100001}, std::size_t{300000}}) {
    for (std::size_t read : {std::size_t{1}, std::size_t{7}, LinkFileBytes::kReadBytes}) {
      SCOPED_TRACE("size " + std::to_string(hint) + ", reads of " + std::to_string(read));
      std::FILE* f = file.open();
      ASSERT_NE(f, nullptr);
      bool failed = true;
      LinkFileBytes bytes = LinkFileBytes::read_file(f, hint, read, &failed);
      std::fclose(f);
      EXPECT_FALSE(failed);
      EXPECT_FALSE(is_mapped(bytes));
      EXPECT_TRUE(held(bytes) == input);
    }
  }
}

TEST(LinkFileBytes, ReadErrorKeepsWhatCameBefore) {
  TempDir dir;
  const std::string& name = dir.path();
  std::FILE* f = open_folder_for_reading(name);
  if (f == nullptr)
    GTEST_SKIP() << "needs a folder that opens as a file here";
  bool failed = false;
  LinkFileBytes bytes = LinkFileBytes::from_file(f, name, 5, &failed);
  std::fclose(f);
  EXPECT_TRUE(failed);
  EXPECT_EQ(held(bytes), "");
}

TEST(LinkFileBytes, FromBytesIsACopy) {
  const std::string input = "a\0b\n"s;
  LinkFileBytes bytes = LinkFileBytes::from_bytes(input);
  EXPECT_NE(bytes.data(), input.data());
  EXPECT_EQ(held(bytes), input);
  EXPECT_EQ(held(LinkFileBytes()), "");
}

// A mapped file cut short under its bytes is seen to be, by however little:
// a cut that leaves its last memory page takes bytes that read as zero
// bytes, without a fault.  A file that grew, or one left as it was, is not
// cut short, and neither are bytes read rather than mapped.
TEST(LinkFileBytes, MappedFileCutShortIsSeen) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a mapped file that can be cut short here";
#else
  const std::string input = random_bytes(3 * 4096 + 2048, 4);
  const std::int64_t size = static_cast<std::int64_t>(input.size());
  for (std::int64_t change :
       {std::int64_t{0}, std::int64_t{100}, std::int64_t{-1}, std::int64_t{-100},
        std::int64_t{-2048}, std::int64_t{-5000}, -size}) {
    SCOPED_TRACE("size changed by " + std::to_string(change));
    ScratchFile file(input);
    bool failed = true;
    LinkFileBytes bytes = file.bytes(&failed);
    ASSERT_TRUE(is_mapped(bytes));
    EXPECT_FALSE(bytes.cut_short());
    ASSERT_EQ(truncate(file.name().c_str(), static_cast<off_t>(size + change)), 0);
    EXPECT_EQ(bytes.cut_short(), change < 0);
    const LinkFileBytes moved = std::move(bytes);
    EXPECT_EQ(moved.cut_short(), change < 0);
    EXPECT_FALSE(bytes.cut_short());
  }
  PipeSource source(input);
  ASSERT_NE(source.file(), nullptr);
  bool failed = true;
  EXPECT_FALSE(LinkFileBytes::from_file(source.file(), "pipe", 4096, &failed).cut_short());
#endif
}

TEST(LinkFileBytes, UnreadableEndsTheRunWithTheReadError) {
  ScratchFile file("Title\n");
  std::FILE* f = file.open();
  ASSERT_NE(f, nullptr);
  bool failed = true;
  const LinkFileBytes bytes = LinkFileBytes::from_file(f, "links.txt", 3, &failed);
  std::fclose(f);
  EXPECT_EXIT(bytes.fail_unreadable(), testing::ExitedWithCode(1),
              testing::Eq("Cannot read input file links.txt.\r\n"s));
}

}  // namespace
