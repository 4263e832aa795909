// Messages: CR LF output on standard error, and the ends of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/messages.h"

using namespace std::string_literals;

namespace {

TEST(AppendCrlf, Table) {
  struct Case {
    std::string text;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ">"},           {"a", ">a"},
      {"\n", ">\r\n"},     {"a\nb\n\n", ">a\r\nb\r\n\r\n"},
      {"\r\n", ">\r\r\n"}, {"x\0\ny"s, ">x\0\r\ny"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string out = ">";
    append_crlf(out, c.text);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Report, WritesCrlfToStandardError) {
  testing::internal::CaptureStderr();
  report("Reading in %s.\n", "links.txt");
  report("Error writing output");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Reading in links.txt.\r\nError writing output");

  // Longer than any small buffer a message might be formatted into.
  const std::string name = "dir\n" + std::string(3000, 'n');
  testing::internal::CaptureStderr();
  report("Reading in %s.\n", name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Reading in dir\r\n" + std::string(3000, 'n') + ".\r\n");
}

// The read error goes out whole from a signal handler, which cannot turn
// line feeds into CR LF, so it comes in that form already, names included.
TEST(InputReadError, IsInItsCrlfForm) {
  EXPECT_EQ(input_read_error("x.txt"), "Cannot read input file x.txt.\r\n");
  EXPECT_EQ(input_read_error("a\nb"), "Cannot read input file a\r\nb.\r\n");
}

TEST(ReportDeathTest, FailuresEndWithStatusOne) {
  EXPECT_EXIT(fail("Cannot read input file %s.\n", "x.txt"), testing::ExitedWithCode(1),
              testing::Eq("Cannot read input file x.txt.\r\n"s));
  EXPECT_EXIT(fail_input_unreadable("a b%s"), testing::ExitedWithCode(1),
              testing::Eq("Cannot read input file a b%s.\r\n"s));
  EXPECT_EXIT(fail_making_output(), testing::ExitedWithCode(1),
              testing::Eq("Error making output"s));
  EXPECT_EXIT(fail_writing_output(), testing::ExitedWithCode(1),
              testing::Eq("Error writing output"s));
  EXPECT_EXIT(fail_out_of_memory(), testing::ExitedWithCode(1), testing::Eq("Ran out of memory."s));
}

}  // namespace
