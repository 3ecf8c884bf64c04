#include "host/tasks.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace host {
namespace {

using test::HostTree;

TEST(TasksTest, CountsTheTasksOfTheFixture) {
  absl::StatusOr<Process> p = ProcessPercentThread(test::FixtureRoot("host-6.18"));
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->Count, 5);
  EXPECT_DOUBLE_EQ(p->UsedPercent, 5 * 100.0 / 32768);
}

TEST(TasksTest, ThreeHundredTasksAgainstDefaultPidMax) {
  HostTree t;
  t.Write("/proc/sys/kernel/pid_max", "32768\n");
  for (int pid = 1000; pid < 1003; ++pid) {
    for (int i = 0; i < 100; ++i) {
      t.Write("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid * 1000 + i), "");
    }
  }
  t.MakeDir("/proc/self");  // not a process entry
  t.MakeDir("/proc/1003/fd");
  t.MakeDir("/proc/1003/task/self");
  t.Write("/proc/1003/task/1003", "");
  absl::StatusOr<Process> p = ProcessPercentThread(t.root());
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->Count, 301);
  EXPECT_NEAR(p->UsedPercent, 301 * 100.0 / 32768, 1e-12);
}

TEST(TasksTest, AProcessWithoutTaskDirectoryFailsThePass) {
  test::LogCapture log;
  HostTree t;
  t.Write("/proc/sys/kernel/pid_max", "32768\n");
  t.Write("/proc/7/task/7", "");
  t.MakeDir("/proc/8");  // ended between the two listings
  absl::StatusOr<Process> p = ProcessPercentThread(t.root());
  EXPECT_FALSE(p.ok());
  EXPECT_EQ(
      log.Count("[ERROR][sys][ProcessPercentThread] read file " + t.root() + "/proc/8/task error"),
      1u)
      << log.Text();
}

TEST(TasksTest, PidMaxMustBeReadableAndPositive) {
  HostTree t;
  t.Write("/proc/7/task/7", "");
  EXPECT_FALSE(ProcessPercentThread(t.root()).ok());
  t.Write("/proc/sys/kernel/pid_max", "abc\n");
  EXPECT_FALSE(ProcessPercentThread(t.root()).ok());
  t.Write("/proc/sys/kernel/pid_max", "0\n");
  EXPECT_FALSE(ProcessPercentThread(t.root()).ok());
}

}  // namespace
}  // namespace host
