/*
 * Tests reading /proc/diskstats under a fixture root, parsing its lines by kernel layout, and
 * choosing the expected layout from the kernel release. ListDiskStats reads the file under a root
 * and hands its text and the release to the same parsing that ParseDiskStats exposes. Parsing
 * keeps a line only when its word count is the one CheckKernelReleaseOf accepts for the release
 * and its device has been read from; every kept entry gets the one timestamp passed in.
 * GeneKernelVersion turns a release into major and minor numbers. Refusals are logged, and
 * test::LogCapture collects the log so its lines can be counted.
 */
#include "host/diskstats.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace host {
namespace {

TEST(DiskstatsTest, ReadsEachKernelLayout) {
  // Three fixtures, each with a release of the layout its diskstats file uses.
  struct Case {
    const char* fixture;
    const char* release;
  } cases[] = {
      {"kernel-4.14", "4.14.0"}, {"kernel-4.19", "4.19.0-21-amd64"}, {"host-6.18", "6.18.0"}};
  for (const Case& c : cases) {
    absl::StatusOr<std::vector<DiskStats>> got =
        ListDiskStats(test::FixtureRoot(c.fixture), c.release);
    ASSERT_TRUE(got.ok()) << c.fixture << ": " << got.status();
    // Only vda has been read from; the loop and zram devices never were.
    ASSERT_EQ(got->size(), 1u) << c.fixture;
    const DiskStats& d = (*got)[0];
    EXPECT_EQ(d.Major, 254);
    EXPECT_EQ(d.Minor, 0);
    EXPECT_EQ(d.Device, "vda");
    // The same values are expected for all three layouts, so the leading fields sit at the same
    // positions whatever the layout.
    EXPECT_EQ(d.ReadRequests, 70825u);
    EXPECT_EQ(d.ReadSectors, 3403234u);
    EXPECT_EQ(d.WriteRequests, 19173u);
    EXPECT_EQ(d.MsecTotal, 13692u);
    EXPECT_EQ(d.MsecWeightedTotal, 44817u);
  }
}

// A 5.4 release asks for 18 words, and the host-6.18 lines have 20, so every line is dropped and
// the result is still ok, just empty.
TEST(DiskstatsTest, SkipsEveryLineOfAnotherLayout) {
  test::LogCapture log;
  absl::StatusOr<std::vector<DiskStats>> got =
      ListDiskStats(test::FixtureRoot("host-6.18"), "5.4.0-42-generic");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  // Only the vda line is considered: the others were never read from.
  EXPECT_EQ(log.Count("[ERROR][util][KernelVersion][Compare] compare kernel version got false, "
                      "version: 5.4, size: 20"),
            1u)
      << log.Text();
}

TEST(DiskstatsTest, ParsesFieldsAndStampsOneTime) {
  // One fixed time, so each entry's TS can be compared exactly.
  const core::SystemTime t(std::chrono::seconds(1700000000));
  absl::StatusOr<std::vector<DiskStats>> got = ParseDiskStats(
      "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11\n"
      "   8       1 sda1 0 0 0 0 0 0 0 0 0 0 0\n"  // never read: skipped
      " 8 2\n"                                     // short: skipped
      "   8      16 sdb 12 13 14 15 16 17 18 19 20 21 22\n",
      t, "3.10.0-1160.el7.x86_64");
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 2u);
  // A 3.10 release means the 14-word layout: major, minor, name and eleven counters, then the time
  // passed in.
  DiskStats want{8, 0, "sda", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, t};
  EXPECT_EQ((*got)[0], want);
  EXPECT_EQ((*got)[1].Device, "sdb");
  EXPECT_EQ((*got)[1].MsecWeightedTotal, 22u);
  EXPECT_EQ((*got)[1].TS, t);
}

// A counter that does not parse fails the whole reading rather than only skipping its line.
TEST(DiskstatsTest, ACounterThatDoesNotParseFailsTheReading) {
  absl::StatusOr<std::vector<DiskStats>> got =
      ParseDiskStats("8 0 sda 1 2 3 4 5 6 x 8 9 10 11\n", core::SystemTime(), "4.14.0");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "parsing \"x\": invalid syntax");
}

// Lines of 6 and 13 words are shorter than the smallest layout (14), so they are dropped for every
// release, including one that does not parse.
TEST(DiskstatsTest, LinesShorterThanAnyLayoutAreSkipped) {
  for (const char* release : {"3.10.0", "4.19.0", "6.1.0", "not-a-release"}) {
    absl::StatusOr<std::vector<DiskStats>> got = ParseDiskStats(
        "8 0 sda 1 2 3\n8 0 sdb 1 2 3 4 5 6 7 8 9 10\n", core::SystemTime(), release);
    ASSERT_TRUE(got.ok()) << release;
    EXPECT_TRUE(got->empty()) << release;
  }
}

TEST(DiskstatsTest, MissingFileNamesThePath) {
  test::HostTree empty;
  absl::StatusOr<std::vector<DiskStats>> got = ListDiskStats(empty.root(), "6.1.0");
  ASSERT_FALSE(got.ok());
  // The error names the full path under the given root.
  EXPECT_EQ(got.status().message(), empty.Path("/proc/diskstats") + " not exists");
}

TEST(DiskstatsLayoutTest, ParsesMajorAndMinor) {
  // The second dot-separated piece is the minor: "5.10.0-8-amd64" gives 5 and 10, while "4.19-rc1"
  // fails because its second piece is "19-rc1".
  absl::StatusOr<KernelVersion> v = GeneKernelVersion("5.10.0-8-amd64");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Major, 5);
  EXPECT_EQ(v->Minor, 10);
  v = GeneKernelVersion("2.6.32-754.el6.x86_64");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Major, 2);
  EXPECT_EQ(v->Minor, 6);
}

TEST(DiskstatsLayoutTest, RefusesWhatDoesNotParse) {
  test::LogCapture log;
  absl::StatusOr<KernelVersion> v = GeneKernelVersion("4.19-rc1");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(),
            "parse minor version: 4.19-rc1 failed, err: parsing \"19-rc1\": invalid syntax");
  v = GeneKernelVersion("x.1");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(),
            "parse major version: x.1 failed, err: parsing \"x\": invalid syntax");
  // With no dot there is nothing to split, and the refusal is logged as well as returned.
  v = GeneKernelVersion("6");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(), "InValid kernel version: 6");
  EXPECT_EQ(log.Count("[ERROR][sys][CheckKernelRelease] InValid kernel version: 6, Parse failed "
                      "when split\n"),
            1u)
      << log.Text();
  EXPECT_FALSE(GeneKernelVersion("").ok());
}

// From the table: releases below 4.18 take 14 words, 4.18 up to 5.4 take 18, and 5.5 and later
// take 20; each release accepts exactly one of the three counts.
TEST(DiskstatsLayoutTest, FieldCountsByVersion) {
  struct Case {
    const char* release;
    size_t words;
  } cases[] = {
      {"2.6.32-754.el6.x86_64", 14},
      {"3.10.0-1160.el7.x86_64", 14},
      {"4.17.0", 14},
      {"4.18.0-348.el8.x86_64", 18},
      {"4.19.0-21-amd64", 18},
      {"5.4.0-42-generic", 18},
      {"5.5.0", 20},
      {"5.15.0", 20},
      {"6.18.44", 20},
  };
  for (const Case& c : cases) {
    for (size_t words : {14, 18, 20}) {
      EXPECT_EQ(CheckKernelReleaseOf(c.release, words), words == c.words)
          << c.release << " " << words;
    }
  }
}

TEST(DiskstatsLayoutTest, CompareLogsTheRefusal) {
  test::LogCapture log;
  EXPECT_TRUE(CheckKernelReleaseOf("5.15.0", 20));
  EXPECT_FALSE(CheckKernelReleaseOf("5.15.0", 18));
  EXPECT_TRUE(CheckKernelReleaseOf("4.18.0", 18));
  // Only the refusal is logged, once, with major.minor and the size that was offered; the two
  // acceptances log nothing.
  EXPECT_EQ(log.Count("[ERROR][util][KernelVersion][Compare] compare kernel version got false, "
                      "version: 5.15, size: 18"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("compare kernel version got false"), 1u);
}

}  // namespace
}  // namespace host
