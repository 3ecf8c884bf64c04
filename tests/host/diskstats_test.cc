#include "host/diskstats.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"

namespace host {
namespace {

LineSizeCheck Words(size_t n) {
  return [n](size_t words) { return words == n; };
}

TEST(DiskstatsTest, ReadsEachKernelLayout) {
  struct Case {
    const char* fixture;
    size_t words;
  } cases[] = {{"kernel-4.14", 14}, {"kernel-4.19", 18}, {"host-6.18", 20}};
  for (const Case& c : cases) {
    absl::StatusOr<std::vector<DiskStats>> got =
        ListDiskStats(test::FixtureRoot(c.fixture), Words(c.words));
    ASSERT_TRUE(got.ok()) << c.fixture << ": " << got.status();
    // Only vda has been read from; the loop and zram devices never were.
    ASSERT_EQ(got->size(), 1u) << c.fixture;
    const DiskStats& d = (*got)[0];
    EXPECT_EQ(d.Major, 254);
    EXPECT_EQ(d.Minor, 0);
    EXPECT_EQ(d.Device, "vda");
    EXPECT_EQ(d.ReadRequests, 70825u);
    EXPECT_EQ(d.ReadSectors, 3403234u);
    EXPECT_EQ(d.WriteRequests, 19173u);
    EXPECT_EQ(d.MsecTotal, 13692u);
    EXPECT_EQ(d.MsecWeightedTotal, 44817u);
  }
}

TEST(DiskstatsTest, SkipsEveryLineOfAnotherLayout) {
  absl::StatusOr<std::vector<DiskStats>> got =
      ListDiskStats(test::FixtureRoot("host-6.18"), Words(18));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST(DiskstatsTest, ParsesFieldsAndStampsOneTime) {
  const core::SystemTime t(std::chrono::seconds(1700000000));
  absl::StatusOr<std::vector<DiskStats>> got = ParseDiskStats(
      "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11\n"
      "   8       1 sda1 0 0 0 0 0 0 0 0 0 0 0\n"  // never read: skipped
      " 8 2\n"                                     // short: skipped
      "   8      16 sdb 12 13 14 15 16 17 18 19 20 21 22\n",
      t, Words(14));
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 2u);
  DiskStats want{8, 0, "sda", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, t};
  EXPECT_EQ((*got)[0], want);
  EXPECT_EQ((*got)[1].Device, "sdb");
  EXPECT_EQ((*got)[1].MsecWeightedTotal, 22u);
  EXPECT_EQ((*got)[1].TS, t);
}

TEST(DiskstatsTest, ACounterThatDoesNotParseFailsTheReading) {
  absl::StatusOr<std::vector<DiskStats>> got =
      ParseDiskStats("8 0 sda 1 2 3 4 5 6 x 8 9 10 11\n", core::SystemTime(), Words(14));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "parsing \"x\": invalid syntax");
}

TEST(DiskstatsTest, ACheckThatAdmitsShortLinesCannotOverrun) {
  absl::StatusOr<std::vector<DiskStats>> got =
      ParseDiskStats("8 0 sda 1 2 3\n", core::SystemTime(), [](size_t) { return true; });
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST(DiskstatsTest, MissingFileNamesThePath) {
  test::HostTree empty;
  absl::StatusOr<std::vector<DiskStats>> got = ListDiskStats(empty.root(), Words(20));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), empty.Path("/proc/diskstats") + " not exists");
}

}  // namespace
}  // namespace host
