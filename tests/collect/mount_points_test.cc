/*
 * Tests mount selection. SelectMounts takes parsed mount lines and MountFilters built from a
 * FileSysConfig. It keeps a line only if one of the white lists (device, mount point or filesystem
 * type) matches and no black list does. Patterns match anywhere in the field unless anchored.
 * Devices such as /dev/vda1 are reported once with their shortest mount point, while tmpfs and
 * overlay appear once per line. ListMountPoint reads the mounts file under a root and applies the
 * same selection.
 */
#include "collect/mount_points.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

// /dev/vda1 is mounted first at /mnt/x, then at /. /dev/vdb1 is mounted first read-only at /data,
// then read-write at /srv/data.
constexpr const char* kMounts =
    "proc /proc proc rw,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev 0 0\n"
    "/dev/vda1 /mnt/x ext4 rw,relatime 0 0\n"
    "/dev/vda1 / ext4 rw,relatime 0 0\n"
    "/dev/vdb1 /data xfs ro,relatime 0 0\n"
    "/dev/vdb1 /srv/data xfs rw,relatime 0 0\n"
    "/dev/loop0 /snap/core/1 squashfs ro,nodev 0 0\n"
    "overlay /var/lib/docker/overlay2/a/merged overlay rw 0 0\n"
    "overlay /var/lib/docker/overlay2/b/merged overlay rw 0 0\n";

// Only the device white list must be given; every other list defaults to empty.
core::FileSysConfig Config(std::vector<std::string> dev_white,
                           std::vector<std::string> dev_black = {},
                           std::vector<std::string> point_white = {},
                           std::vector<std::string> point_black = {},
                           std::vector<std::string> fs_white = {},
                           std::vector<std::string> fs_black = {}) {
  core::FileSysConfig c;
  c.mountDevice.whitelist = std::move(dev_white);
  c.mountDevice.blacklist = std::move(dev_black);
  c.mountPoint.whitelist = std::move(point_white);
  c.mountPoint.blacklist = std::move(point_black);
  c.fileSystem.whitelist = std::move(fs_white);
  c.fileSystem.blacklist = std::move(fs_black);
  return c;
}

std::vector<MountEntry> Select(const core::FileSysConfig& c) {
  return SelectMounts(host::ParseMounts(kMounts), MountFilters::FromConfig(c));
}

TEST(MountPointsTest, DevWhiteListReportsEachBlockDeviceOnceWithItsShortestMount) {
  // vda1 keeps "/" over "/mnt/x" because "/" is shorter; the proc, tmpfs and overlay lines fail
  // ^/dev/.
  std::vector<MountEntry> got = Select(Config({"^/dev/"}));
  std::vector<MountEntry> want = {
      {"/dev/vda1", "/", "0"},
      {"/dev/vdb1", "/data", "1"},  // read-only flag of its first line
      {"/dev/loop0", "/snap/core/1", "1"},
  };
  EXPECT_EQ(got, want);
}

// Black lists alone cannot admit anything.
TEST(MountPointsTest, NothingWithoutAWhiteList) { EXPECT_TRUE(Select(Config({})).empty()); }

TEST(MountPointsTest, BlackListsOfEachKindDrop) {
  // Each line drops entries differently. "loop" in the device black list drops /dev/loop0, and
  // "^/snap" as a mount point black list drops the same entry. Black-listing squashfs and xfs
  // leaves only /dev/vda1.
  EXPECT_EQ(Select(Config({"^/dev/"}, {"loop"})).size(), 2u);
  EXPECT_EQ(Select(Config({"^/dev/"}, {}, {}, {"^/snap"})).size(), 2u);
  EXPECT_EQ(Select(Config({"^/dev/"}, {}, {}, {}, {}, {"squashfs", "xfs"})).size(), 1u);
}

TEST(MountPointsTest, OtherDevicesAppearForEveryLine) {
  // The tmpfs line and both overlay lines match the filesystem white list, and the overlay device
  // is kept once for each of its lines.
  std::vector<MountEntry> got = Select(Config({}, {}, {}, {}, {"overlay|tmpfs"}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].device, "tmpfs");
  EXPECT_EQ(got[1].mount_point, "/var/lib/docker/overlay2/a/merged");
  EXPECT_EQ(got[2].mount_point, "/var/lib/docker/overlay2/b/merged");
}

TEST(MountPointsTest, AnyWhiteListAdmits) {
  // proc is admitted by its filesystem type and tmpfs by its mount point. Results keep the order
  // of lines in the file.
  std::vector<MountEntry> got = Select(Config({}, {}, {"^/run$"}, {}, {"^proc$"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].device, "proc");
  EXPECT_EQ(got[1].device, "tmpfs");
}

TEST(MountPointsTest, ReadOnlyNeedsTheRoPrefix) {
  auto flag = [](const char* options) {
    std::string line = std::string("/dev/a / ext4 ") + options + " 0 0\n";
    core::FileSysConfig c = Config({"."});
    // "." matches any device, so the single line is always selected and [0] exists.
    return SelectMounts(host::ParseMounts(line), MountFilters::FromConfig(c))[0].read_only;
  };
  EXPECT_EQ(flag("ro,relatime"), "1");
  EXPECT_EQ(flag("rw,relatime"), "0");
  EXPECT_EQ(flag("ro"), "0");  // shorter than "ro,"
  EXPECT_EQ(flag("rw,ro"), "0");
}

TEST(MountPointsTest, ABadPatternIsLoggedOnceAndNeverMatches) {
  // Compiled lists are shared by the whole process: patterns of their own for each
  // run keep a repeated run from finding them compiled already.
  static int run = 0;
  const std::string unclosed = "^/dev/(" + std::to_string(++run);
  const std::string reversed = "[z-a]" + std::to_string(run);
  test::LogCapture log;
  core::FileSysConfig c = Config({unclosed, "^/dev/vda"}, {reversed});
  // Selecting twice must still log each bad pattern once. The unclosed white-list pattern never
  // matches, so "^/dev/vda" alone admits /dev/vda1. The reversed black-list pattern drops nothing.
  std::vector<MountEntry> got = Select(c);
  got = Select(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].device, "/dev/vda1");
  EXPECT_EQ(log.Count("invalid pattern " + unclosed + ","), 1u) << log.Text();
  EXPECT_EQ(log.Count("invalid pattern " + reversed + ","), 1u);
}

TEST(MountPointsTest, CheckRegexpListModes) {
  // With true, the result is true when any pattern matches somewhere in the string, and an empty
  // list gives false. With false, the result is true only when no pattern matches, so an empty
  // list gives true. "^sd" fails because the string starts with "/".
  EXPECT_TRUE(CheckRegexpList("/dev/sda", std::vector<std::string>{"sd"}, true));
  EXPECT_FALSE(CheckRegexpList("/dev/sda", std::vector<std::string>{}, true));
  EXPECT_FALSE(CheckRegexpList("/dev/sda", std::vector<std::string>{"^sd"}, true));
  EXPECT_FALSE(CheckRegexpList("/dev/sda", std::vector<std::string>{"sd"}, false));
  EXPECT_TRUE(CheckRegexpList("/dev/sda", std::vector<std::string>{}, false));
  EXPECT_TRUE(CheckRegexpList("/dev/sda", std::vector<std::string>{"nvme", "a$"}, true));
}

TEST(MountPointsTest, ListsTheFixture) {
  core::FileSysConfig c = Config({"^/dev/"});
  absl::StatusOr<std::vector<MountEntry>> got =
      ListMountPoint(test::FixtureRoot("host-6.18"), MountFilters::FromConfig(c));
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (MountEntry{"/dev/vda", "/", "0"}));
  test::HostTree empty;
  // With no mounts file the listing returns an error rather than an empty list.
  EXPECT_FALSE(ListMountPoint(empty.root(), MountFilters::FromConfig(c)).ok());
}

}  // namespace
}  // namespace collect
