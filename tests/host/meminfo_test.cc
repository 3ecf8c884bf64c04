/*
 * Tests the /proc/meminfo reader. ParseMeminfo returns a Mem with no error path. It takes only
 * lines of exactly three words whose key ends in a colon and whose value parses; any key it does
 * not find stays zero. SwapUsed is derived from the swap total and free values. MemInfo reads the
 * file under a given root and fails when the file is missing.
 */
#include "host/meminfo.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"

namespace host {
namespace {

TEST(MeminfoTest, ReadsTheSevenKeysOfThreeWordLines) {
  Mem m = ParseMeminfo(
      "MemTotal:        8000000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:    2000000 kB\n"
      "Buffers:           10000 kB\n"
      "Cached:           500000 kB\n"
      "SwapCached:            0 kB\n"
      "SwapTotal:       1000000 kB\n"
      "SwapFree:         750000 kB\n"
      "HugePages_Total:       0\n");
  EXPECT_EQ(m.MemTotal, 8000000u);
  EXPECT_EQ(m.MemFree, 1000000u);
  EXPECT_EQ(m.MemAvailable, 2000000u);
  EXPECT_EQ(m.Buffers, 10000u);
  EXPECT_EQ(m.Cached, 500000u);
  EXPECT_EQ(m.SwapTotal, 1000000u);
  EXPECT_EQ(m.SwapFree, 750000u);
  // Derived value: SwapTotal 1000000 minus SwapFree 750000 gives 250000.
  EXPECT_EQ(m.SwapUsed, 250000u);
}

// Each malformed line leaves its field at zero, while the good Buffers line among them is still
// read.
TEST(MeminfoTest, IgnoresMalformedLines) {
  Mem m = ParseMeminfo(
      "MemTotal: 100 kB extra\n"  // four words
      "MemFree 200 kB\n"          // no colon
      "Cached: x kB\n"            // not a number
      "Buffers: 5 kB\n"
      "\n");
  EXPECT_EQ(m.MemTotal, 0u);
  EXPECT_EQ(m.MemFree, 0u);
  EXPECT_EQ(m.Cached, 0u);
  EXPECT_EQ(m.Buffers, 5u);
}

TEST(MeminfoTest, ReadsFixturesWithAndWithoutMemAvailable) {
  absl::StatusOr<Mem> now = MemInfo(test::FixtureRoot("host-6.18"));
  ASSERT_TRUE(now.ok()) << now.status();
  EXPECT_EQ(now->MemTotal, 24683496u);
  EXPECT_GT(now->MemAvailable, 0u);
  absl::StatusOr<Mem> old = MemInfo(test::FixtureRoot("kernel-3.10"));
  ASSERT_TRUE(old.ok()) << old.status();
  EXPECT_EQ(old->MemTotal, 24683496u);
  // The kernel-3.10 fixture has no MemAvailable line, so that field stays zero while the other
  // fields, such as Cached, are still filled in.
  EXPECT_EQ(old->MemAvailable, 0u);
  EXPECT_GT(old->Cached, 0u);
}

TEST(MeminfoTest, MissingFileIsAnError) {
  test::HostTree empty;
  EXPECT_FALSE(MemInfo(empty.root()).ok());
}

}  // namespace
}  // namespace host
