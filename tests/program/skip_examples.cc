// Tests that skip themselves, run by check_skip_reasons.cmake to see that
// the reasons GoogleTest prints are found in its output and told whole.
// They are not part of the test run.
#include <gtest/gtest.h>

TEST(SkipExample, Passes) { SUCCEED(); }

TEST(SkipExample, WithAReason) { GTEST_SKIP() << "needs a reason\nover two lines here"; }

TEST(SkipExample, WithoutAReason) { GTEST_SKIP(); }
