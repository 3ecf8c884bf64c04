#include "limits/kernel_release.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace limits {
namespace {

TEST(KernelReleaseTest, ParsesMajorAndMinor) {
  absl::StatusOr<KernelVersion> v = GeneKernelVersion("5.10.0-8-amd64");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Major, 5);
  EXPECT_EQ(v->Minor, 10);
  v = GeneKernelVersion("2.6.32-754.el6.x86_64");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Major, 2);
  EXPECT_EQ(v->Minor, 6);
}

TEST(KernelReleaseTest, RefusesWhatDoesNotParse) {
  test::LogCapture log;
  absl::StatusOr<KernelVersion> v = GeneKernelVersion("4.19-rc1");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(),
            "parse minor version: 4.19-rc1 failed, err: parsing \"19-rc1\": invalid syntax");
  v = GeneKernelVersion("x.1");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(),
            "parse major version: x.1 failed, err: parsing \"x\": invalid syntax");
  v = GeneKernelVersion("6");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.status().message(), "InValid kernel version: 6");
  EXPECT_EQ(log.Count("[ERROR][sys][CheckKernelRelease] InValid kernel version: 6, Parse failed "
                      "when split\n"),
            1u)
      << log.Text();
  EXPECT_FALSE(GeneKernelVersion("").ok());
}

TEST(KernelReleaseTest, FieldCountsByVersion) {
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

TEST(KernelReleaseTest, CompareLogsTheRefusal) {
  test::LogCapture log;
  EXPECT_TRUE(CheckKernelReleaseOf("5.15.0", 20));
  EXPECT_FALSE(CheckKernelReleaseOf("5.15.0", 18));
  EXPECT_TRUE(CheckKernelReleaseOf("4.18.0", 18));
  EXPECT_EQ(log.Count("[ERROR][util][KernelVersion][Compare] compare kernel version got false, "
                      "version: 5.15, size: 18"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("compare kernel version got false"), 1u);
}

TEST(KernelReleaseTest, RecordedReleaseDrivesTheCheck) {
  SetReleaseVersion("4.19.0");
  EXPECT_EQ(ReleaseVersion(), "4.19.0");
  EXPECT_TRUE(CheckKernelRelease(18));
  SetReleaseVersion("");
  EXPECT_FALSE(CheckKernelRelease(20));
  absl::StatusOr<std::string> real = UnameRelease();
  ASSERT_TRUE(real.ok());
  EXPECT_FALSE(real->empty());
}

}  // namespace
}  // namespace limits
