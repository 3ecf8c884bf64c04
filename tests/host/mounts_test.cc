/*
 * Tests the mounts reader. ParseMounts keeps, in file order, each line that has at least four
 * words and maps the first four to device, mount point, filesystem type and options. Shorter lines
 * are dropped. Escapes are left as they are. ReadMounts reads the mounts file under a given root.
 */
#include "host/mounts.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"

namespace host {
namespace {

TEST(MountsTest, KeepsLinesWithFourWordsInOrder) {
  std::vector<MountLine> m = ParseMounts(
      "/dev/vda1 / ext4 rw,relatime 0 0\n"
      "short line here\n"
      "tmpfs /run/a\\040b tmpfs ro,nosuid 0 0\n");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].device, "/dev/vda1");
  EXPECT_EQ(m[0].mount_point, "/");
  EXPECT_EQ(m[0].fs_type, "ext4");
  EXPECT_EQ(m[0].options, "rw,relatime");
  // The octal escape for a blank stays as the four literal characters; it is not turned back into
  // a space.
  EXPECT_EQ(m[1].mount_point, "/run/a\\040b");
}

TEST(MountsTest, ReadsTheFixture) {
  absl::StatusOr<std::vector<MountLine>> m = ReadMounts(test::FixtureRoot("host-6.18"));
  ASSERT_TRUE(m.ok()) << m.status();
  ASSERT_GE(m->size(), 6u);
  EXPECT_EQ((*m)[0].device, "proc");
  // The root entry may sit anywhere in the list, so the whole list is scanned for it.
  bool root_seen = false;
  for (const MountLine& l : *m)
    root_seen = root_seen || (l.mount_point == "/" && l.device == "/dev/vda");
  EXPECT_TRUE(root_seen);
}

}  // namespace
}  // namespace host
