/*
 * Tests the sink's options: ParseOptions reads and bounds --fail-percent, and FailsCall decides
 * from a call's number alone whether that call fails, so the failure pattern can be checked
 * exactly over fixed call ranges.
 */
#include "sink_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sink {
namespace {

TEST(SinkOptionsTest, FailPercentIsReadAndBounded) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int64_t percent;
  };
  // Both the separate-value and the "=" forms are accepted; a flag with no value fails, as do
  // values outside 0..100 and ones with trailing characters.
  const Case cases[] = {
      {{}, true, 0},
      {{"--fail-percent", "30"}, true, 30},
      {{"--fail-percent=0"}, true, 0},
      {{"--fail-percent=100"}, true, 100},
      {{"--fail-percent=101"}, false, 0},
      {{"--fail-percent=-1"}, false, 0},
      {{"--fail-percent=3x"}, false, 0},
      {{"--fail-percent"}, false, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joins the arguments for failure messages only, with a trailing blank after each.
    for (const auto& a : c.args) shown += a + " ";
    absl::StatusOr<Options> o = ParseOptions(c.args);
    ASSERT_EQ(o.ok(), c.ok) << shown << o.status();
    if (c.ok) EXPECT_EQ(o->fail_percent, c.percent) << shown;
  }
}

// Of any window of 100 consecutive calls exactly `percent` fail, and the failures
// are spread out: never more consecutive failures than the share calls for.
TEST(SinkOptionsTest, FailsCallFailsTheExactShareSpreadOut) {
  for (int64_t percent : {0, 1, 30, 50, 99, 100}) {
    for (int64_t start : {0, 17, 250}) {
      int64_t failed = 0;
      for (int64_t call = start; call < start + 100; ++call) failed += FailsCall(call, percent);
      EXPECT_EQ(failed, percent) << "percent " << percent << " from call " << start;
    }
    int64_t run = 0, longest = 0;
    for (int64_t call = 0; call < 1000; ++call) {
      run = FailsCall(call, percent) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // The run limit grows with the share: 0 % gives (0+99)/100+1 = 1, 30 % gives 129/70+1 = 2, 99
    // % gives 198/1+1 = 199, and 100 % fails every call, so the whole 1000 is allowed.
    const int64_t allowed = percent == 100 ? 1000 : (percent + 99) / (100 - percent) + 1;
    EXPECT_LE(longest, allowed) << "percent " << percent;
  }
  // 30 %: of calls 0..9 those numbered 3, 6 and 9 fail.
  std::string pattern;
  for (int64_t call = 0; call < 10; ++call) pattern += FailsCall(call, 30) ? 'x' : '.';
  EXPECT_EQ(pattern, "...x..x..x");
  EXPECT_FALSE(FailsCall(-1, 50));
}

}  // namespace
}  // namespace sink
