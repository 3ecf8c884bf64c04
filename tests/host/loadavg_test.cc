/*
 * Tests the /proc/loadavg reader. ParseLoadavg takes the three averages from the first three words
 * and ignores the rest. Fewer than three words, or a word that does not parse, is an error.
 * LoadAvg reads the file under a given root.
 */
#include "host/loadavg.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"

namespace host {
namespace {

TEST(LoadavgTest, ParsesTheFirstThreeWords) {
  absl::StatusOr<Loadavg> l = ParseLoadavg("1.56 0.88 0.43 4/143 8119\n");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->Avg1min, 1.56);
  EXPECT_EQ(l->Avg5min, 0.88);
  EXPECT_EQ(l->Avg15min, 0.43);
}

TEST(LoadavgTest, RefusesShortOrBadText) {
  EXPECT_FALSE(ParseLoadavg("").ok());
  EXPECT_FALSE(ParseLoadavg("1.0 2.0\n").ok());
  absl::StatusOr<Loadavg> bad = ParseLoadavg("1.0 x 3.0 1/2 3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "parsing \"x\": invalid syntax");
}

TEST(LoadavgTest, ReadsTheFixture) {
  absl::StatusOr<Loadavg> l = LoadAvg(test::FixtureRoot("host-6.18"));
  ASSERT_TRUE(l.ok()) << l.status();
  // The fixture's values are not pinned here, so the only check is that the first average parsed
  // to a non-negative number.
  EXPECT_GE(l->Avg1min, 0);
}

}  // namespace
}  // namespace host
