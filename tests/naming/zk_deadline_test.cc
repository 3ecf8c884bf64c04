/*
 * Deadline::In fixes a point from now, and Passed, Left and LeftForAwait report the time remaining
 * as std::chrono milliseconds and as absl::Duration, clamped at zero.
 */
#include "naming/zk_deadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace naming {
namespace {

using std::chrono::milliseconds;

TEST(ZkDeadlineTest, NoTimeLeftIsPassedAndNeverNegative) {
  // Zero and negative timeouts alike give a deadline that has already passed, with zero left
  // rather than a negative amount.
  for (milliseconds timeout : {milliseconds(0), milliseconds(-5), milliseconds(-100000)}) {
    Deadline d = Deadline::In(timeout);
    EXPECT_TRUE(d.Passed()) << timeout.count();
    EXPECT_EQ(d.Left(), milliseconds(0)) << timeout.count();
    EXPECT_EQ(d.LeftForAwait(), absl::ZeroDuration()) << timeout.count();
  }
}

TEST(ZkDeadlineTest, TimeLeftFollowsTheTimeoutGiven) {
  const milliseconds hour = std::chrono::hours(1);
  Deadline d = Deadline::In(hour);
  EXPECT_FALSE(d.Passed());
  EXPECT_LE(d.Left(), hour);
  EXPECT_LE(d.LeftForAwait(), absl::Hours(1));
  // A longer timeout leaves more time, whichever was made first.
  Deadline minute = Deadline::In(std::chrono::minutes(1));
  // `d`, made first with an hour, still has more left than the one-minute deadline made after it.
  EXPECT_GT(d.Left(), minute.Left());
  EXPECT_GT(minute.Left(), milliseconds(0));
}

}  // namespace
}  // namespace naming
