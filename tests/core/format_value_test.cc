/*
 * Tests Sprintf's %v conversion, which prints any argument: numbers, bools, characters, strings, a
 * status as its message, and a vector as space-separated items in brackets. It mixes %v with
 * ordinary printf conversions. It also tests ValueConversions, which marks which conversions in a
 * format are %v.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "core/format.h"

namespace core {
namespace {

TEST(SprintfValueTest, ValueConversionPrintsAnyArgument) {
  EXPECT_EQ(Sprintf("retry_times:%v, err :%v", 3, absl::UnavailableError("down")),
            "retry_times:3, err :down");
  EXPECT_EQ(Sprintf("%v|%v|%v|%v", 2.5, true, std::vector<int>{1, 2}, std::string("s")),
            "2.5|true|[1 2]|s");
  EXPECT_EQ(Sprintf("%d %v %s %v%%", 7, -1, "x", 'c'), "7 -1 x c%");
  // 1.25 is exact in binary, so %.1f rounds this tie to even and prints 1.2.
  EXPECT_EQ(Sprintf("%02d:%.1f:%v", 3, 1.25, 10), "03:1.2:10");
}

TEST(SprintfValueTest, FindsValueConversionsInOrder) {
  // One entry per conversion, in order. %% produces no entry, so a format with only %% gives an
  // empty list.
  EXPECT_EQ(ValueConversions("%d %v %% %-5s %v"), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(ValueConversions("no conversions %%"), std::vector<bool>{});
}

}  // namespace
}  // namespace core
