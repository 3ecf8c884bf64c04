/*
 * Tests DeviceUsageOf and BuildDeviceUsage, which compute a file system's capacity and inode
 * figures from statfs results. It also tests DfMetricsAt, which reads the mounts file under a
 * root, keeps the devices matching the configured whitelist, queries each one through an injected
 * statfs callback, and emits tagged samples plus HostGauges for each mount. The callback lets
 * tests answer from a table instead of the real file systems.
 */
#include "collect/df_metrics.h"

#include <gtest/gtest.h>

#include <map>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

using test::HostTree;

host::FsStats Fs(uint64_t blocks, uint64_t bfree, uint64_t bavail, uint64_t frsize, uint64_t files,
                 uint64_t ffree) {
  // The fields follow FsStats order: total, free and available blocks, fragment size, then total
  // and free inodes.
  return host::FsStats{blocks, bfree, bavail, frsize, files, ffree};
}

// A statfs stand-in answering from a table of mount points.
StatFsFn FakeStatFs(std::map<std::string, host::FsStats> table) {
  // The table is copied into the callback. A missing mount point yields NotFound, and the failure
  // test later finds that message in the log.
  return [table](const std::string& path) -> absl::StatusOr<host::FsStats> {
    auto it = table.find(path);
    if (it == table.end()) return absl::NotFoundError("statfs " + path + ": no such file");
    return it->second;
  };
}

core::FileSysConfig DevWhiteList() {
  core::FileSysConfig c;
  // Only devices whose name matches this pattern are measured, so a "proc" device is filtered out.
  c.mountDevice.whitelist = {"^/dev/"};
  return c;
}

TEST(DfMetricsTest, CapacityFromStatfs) {
  // 1000 blocks with 400 free and 300 available give 600 used blocks. The used share is 600 / (600
  // + 300) = 66.7%, not 600 / 1000, because blocks that are free but not available are left out of
  // the base.
  DeviceUsage u = DeviceUsageOf("/dev/vda1", "/", "1", Fs(1000, 400, 300, 4096, 100, 25));
  EXPECT_EQ(u.BlocksAll, 1000u * 4096);
  EXPECT_EQ(u.BlocksUsed, 600u * 4096);
  EXPECT_EQ(u.BlocksFree, 300u * 4096);
  EXPECT_DOUBLE_EQ(u.BlocksUsedPercent, 100.0 * 600 / 900);
  EXPECT_DOUBLE_EQ(u.BlocksFreePercent, 100 - 100.0 * 600 / 900);
  EXPECT_EQ(u.InodesUsed, 75u);
  EXPECT_EQ(u.InodesUsedPercent, 75);
  EXPECT_EQ(u.InodesFreePercent, 25);
  EXPECT_EQ(u.ReadOnly, 1);
  // With no blocks and no inodes, both shares fall back to 100 instead of dividing by zero.
  DeviceUsage empty = DeviceUsageOf("none", "/x", "0", Fs(0, 0, 0, 4096, 0, 0));
  EXPECT_EQ(empty.BlocksUsedPercent, 100);
  EXPECT_EQ(empty.InodesUsedPercent, 100);
  // Nothing used and nothing available (all reserved): no 0/0.
  EXPECT_EQ(DeviceUsageOf("d", "/y", "0", Fs(10, 10, 0, 1, 1, 1)).BlocksUsedPercent, 100);
}

TEST(DfMetricsTest, SendsBlockAndInodeSamplesInOrder) {
  HostTree t;
  t.Write("/proc/mounts", "/dev/vda1 / ext4 ro,relatime 0 0\n");
  metrics::HostGauges g;
  // The mount is listed as ro, and fs.ro reports 1.
  Samples s = DfMetricsAt(t.root(), DevWhiteList(),
                          FakeStatFs({{"/", Fs(1000, 400, 300, 4096, 100, 25)}}), g);
  ASSERT_TRUE(s.has_value());
  const std::pair<const char*, double> want[] = {
      {"sys.host.disk.df.used", 600.0 * 4096},
      {"sys.host.disk.df.free", 300.0 * 4096},
      {"sys.host.disk.df.used.percent", 66.7},
      {"sys.host.disk.df.free.percent", 33.3},
      {"sys.host.disk.fs.ro", 1},
      {"sys.host.disk.inodes.used", 75},
      {"sys.host.disk.inodes.free", 25},
      {"sys.host.disk.inodes.used.percent", 75},
      {"sys.host.disk.inodes.free.percent", 25},
  };
  ASSERT_EQ(s->size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ((*s)[i].Metric, want[i].first);
    EXPECT_EQ((*s)[i].Value, want[i].second) << want[i].first;
    EXPECT_EQ((*s)[i].Tags, "device=/dev/vda1,mount=/");
  }
  // Samples are rounded to one decimal, but gauges keep the exact percentage.
  EXPECT_EQ(*g.disk_df_used.Get({"/dev/vda1", "/"}), 600.0 * 4096);
  EXPECT_DOUBLE_EQ(*g.disk_df_used_percent.Get({"/dev/vda1", "/"}), 100.0 * 600 / 900);
  EXPECT_EQ(*g.disk_inodes_free.Get({"/dev/vda1", "/"}), 25);
}

TEST(DfMetricsTest, NoInodesMeansFiveSamplesAndUntouchedGauges) {
  HostTree t;
  t.Write("/proc/mounts", "/dev/sdb1 /boot/efi vfat rw 0 0\n");
  metrics::HostGauges g;
  g.disk_df_free.Set({"/dev/sdb1", "/boot/efi"}, 7);
  // Zero total inodes drops the four inode samples, and the block gauges are left untouched as
  // well: the preset 7 survives.
  Samples s = DfMetricsAt(t.root(), DevWhiteList(),
                          FakeStatFs({{"/boot/efi", Fs(100, 50, 50, 512, 0, 0)}}), g);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size(), 5u);
  EXPECT_EQ(s->back().Metric, "sys.host.disk.fs.ro");
  EXPECT_EQ(*g.disk_df_free.Get({"/dev/sdb1", "/boot/efi"}), 7);
  EXPECT_FALSE(g.disk_df_used.Get({"/dev/sdb1", "/boot/efi"}).has_value());
}

TEST(DfMetricsTest, FailuresAndEmptyFileSystemsAreSkipped) {
  HostTree t;
  t.Write("/proc/mounts",
          "/dev/gone /lost ext4 rw 0 0\n"
          "/dev/zero0 /empty ext4 rw 0 0\n"
          "/dev/vda1 / ext4 rw 0 0\n");
  test::LogCapture log;
  metrics::HostGauges g;
  // /lost has no statfs answer and is logged, /empty has zero blocks and gives no samples, and
  // only / yields its nine.
  Samples s = DfMetricsAt(
      t.root(), DevWhiteList(),
      FakeStatFs({{"/empty", Fs(0, 0, 0, 4096, 10, 10)}, {"/", Fs(10, 5, 5, 4096, 10, 5)}}), g);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size(), 9u);
  EXPECT_EQ(log.Count("[ERROR][funcs][DfMetrics] collect disk capacity failed: statfs /lost: no "
                      "such file /dev/gone /lost\n"),
            1u)
      << log.Text();
}

TEST(DfMetricsTest, NothingToReportIsNull) {
  HostTree t;
  t.Write("/proc/mounts", "proc /proc proc rw 0 0\n");
  metrics::HostGauges g;
  // The proc mount fails the whitelist, which leaves no samples, and that gives no value rather
  // than an empty list.
  EXPECT_FALSE(DfMetricsAt(t.root(), DevWhiteList(), FakeStatFs({}), g).has_value());
  HostTree empty;
  test::LogCapture log;
  // Without a mounts file the result is also no value, with one error logged.
  EXPECT_FALSE(DfMetricsAt(empty.root(), DevWhiteList(), FakeStatFs({}), g).has_value());
  EXPECT_EQ(log.Count("[ERROR][funcs][DfMetrics] get disk mount point failed: "), 1u);
}

TEST(DfMetricsTest, RealStatfsOnTheRootFileSystem) {
  absl::StatusOr<DeviceUsage> u = BuildDeviceUsage("rootfs", "/", "0", host::StatFs);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_GT(u->BlocksAll, 0u);
  EXPECT_LE(u->BlocksUsed, u->BlocksAll);
  EXPECT_FALSE(BuildDeviceUsage("x", "/no/such/mount/point", "0", host::StatFs).ok());
}

}  // namespace
}  // namespace collect
