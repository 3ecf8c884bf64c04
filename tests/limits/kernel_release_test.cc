/*
 * Checks the process-wide recorded kernel release, restoring its earlier value afterwards, and
 * that UnameRelease returns a non-empty release from the running kernel.
 */
#include "limits/kernel_release.h"

#include <gtest/gtest.h>

namespace limits {
namespace {

TEST(KernelReleaseTest, TheRecordedReleaseIsWhatWasLastSet) {
  const std::string before = ReleaseVersion();
  SetReleaseVersion("4.19.0");
  EXPECT_EQ(ReleaseVersion(), "4.19.0");
  SetReleaseVersion("");
  EXPECT_EQ(ReleaseVersion(), "");
  SetReleaseVersion(before);
  absl::StatusOr<std::string> real = UnameRelease();
  ASSERT_TRUE(real.ok());
  EXPECT_FALSE(real->empty());
}

}  // namespace
}  // namespace limits
