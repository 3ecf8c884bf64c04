/*
 * Tests Sprintf's %v conversion for numbers, bools, strings, statuses and vectors. It checks that
 * width, precision, '*' and %% keep their printf meaning beside %v and that a type mismatch is
 * marked, not thrown. It also tests ValueVerbs, which flags the %v entries of a format.
 */
#include <gtest/gtest.h>

#include "absl/status/status.h"
#include "core/format.h"

namespace core {
namespace {

TEST(SprintfValueVerbTest, PrintsAnyValueWithPercentV) {
  // A whole-valued double prints with no decimal point.
  EXPECT_EQ(Sprintf("max: %v", 0.0), "max: 0");
  EXPECT_EQ(Sprintf("%v/%v", 42, 2.5), "42/2.5");
  EXPECT_EQ(Sprintf("%v", true), "true");
  EXPECT_EQ(Sprintf("%v", std::string("text")), "text");
  EXPECT_EQ(Sprintf("err:%v", absl::InternalError("boom")), "err:boom");
  EXPECT_EQ(Sprintf("%v", std::vector<int>{1, 2}), "[1 2]");
}

TEST(SprintfValueVerbTest, OtherConversionsAreUnchanged) {
  EXPECT_EQ(Sprintf("%d %s %v %02d", 7, "a", 1.5, 3), "7 a 1.5 03");
  // %*d takes its width 4 from the arguments, so 5 is padded to width 4 and 6 goes to %v.
  EXPECT_EQ(Sprintf("%*d|%v", 4, 5, 6), "   5|6");
  EXPECT_EQ(Sprintf("100%% %v", 9), "100% 9");
  // A string for %d gives the conversion back followed by "%!(BADFORMAT)" instead of failing.
  EXPECT_EQ(Sprintf("%d", "x"), "%d%!(BADFORMAT)");
  // Unlike ValueConversions, ValueVerbs gives %% an entry too: five percent sequences, five
  // entries.
  EXPECT_EQ(ValueVerbs("%s %v %5.2f %*d %%"),
            (std::vector<bool>{false, true, false, false, false}));
}

}  // namespace
}  // namespace core
