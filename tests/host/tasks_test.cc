/*
 * Checks ProcessPercentThread, which counts the numbered task entries under every numbered /proc
 * directory of a root. It reports that count and its share of kernel.pid_max. Also checks
 * ProcessVanished, which sorts listing errors into those of an ended process and all others.
 */
#include "host/tasks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace host {
namespace {

using test::HostTree;

TEST(TasksTest, CountsTheTasksOfTheFixture) {
  absl::StatusOr<Process> p = ProcessPercentThread(test::FixtureRoot("host-6.18"));
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->Count, 5);
  // The fixture holds five tasks and a pid_max of 32768, so the share is 500 / 32768, about 0.0153
  // percent.
  EXPECT_DOUBLE_EQ(p->UsedPercent, 5 * 100.0 / 32768);
}

TEST(TasksTest, ThreeHundredTasksAgainstDefaultPidMax) {
  HostTree t;
  t.Write("/proc/sys/kernel/pid_max", "32768\n");
  for (int pid = 1000; pid < 1003; ++pid) {
    for (int i = 0; i < 100; ++i) {
      // Task ids pid*1000+i keep the 300 names apart; only each entry's existence is counted, so
      // the files stay empty.
      t.Write("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid * 1000 + i), "");
    }
  }
  t.MakeDir("/proc/self");  // not a process entry
  t.MakeDir("/proc/1003/fd");
  // A non-numeric name inside a task directory is not counted as a task.
  t.MakeDir("/proc/1003/task/self");
  t.Write("/proc/1003/task/1003", "");
  absl::StatusOr<Process> p = ProcessPercentThread(t.root());
  ASSERT_TRUE(p.ok()) << p.status();
  // Three processes of 100 tasks plus the single task of 1003; self, fd and task/self add nothing.
  EXPECT_EQ(p->Count, 301);
  EXPECT_NEAR(p->UsedPercent, 301 * 100.0 / 32768, 1e-12);
}

// A host with one process of one task, where a second process goes wrong.
class TaskDirectoryTest : public ::testing::Test {
 protected:
  TaskDirectoryTest() {
    t_.Write("/proc/sys/kernel/pid_max", "32768\n");
    t_.Write("/proc/7/task/7", "");
  }
  test::LogCapture log_;
  HostTree t_;
};

TEST_F(TaskDirectoryTest, AProcessThatEndedBetweenTheListingsIsSkipped) {
  t_.Write("/proc/7/task/70", "");
  t_.MakeDir("/proc/8");  // ended between the two listings: its task directory is gone
  t_.Write("/proc/9/task/9", "");
  absl::StatusOr<Process> p = ProcessPercentThread(t_.root());
  ASSERT_TRUE(p.ok()) << p.status();
  // Tasks 7 and 70 plus 9; process 8 adds nothing and, as a vanished process, logs no error.
  EXPECT_EQ(p->Count, 3);
  EXPECT_EQ(log_.Count("[ERROR]"), 0u) << log_.Text();
}

TEST_F(TaskDirectoryTest, AnyOtherListingErrorStillFailsThePass) {
  t_.Write("/proc/8/task", "not a directory");
  absl::StatusOr<Process> p = ProcessPercentThread(t_.root());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.status().message(), "open " + t_.root() + "/proc/8/task: " + std::strerror(ENOTDIR));
  EXPECT_EQ(log_.Count("[ERROR][sys][ProcessPercentThread] read file " + t_.root() +
                       "/proc/8/task error"),
            1u)
      << log_.Text();
}

TEST(TasksTest, OnlyTheErrorsOfAnEndedProcessAreSkipped) {
  struct Case {
    int err;
    bool vanished;
  } cases[] = {{ENOENT, true},  {ESRCH, true},   {ENOTDIR, false},
               {EACCES, false}, {EMFILE, false}, {EIO, false}};
  for (const Case& c : cases) EXPECT_EQ(ProcessVanished(c.err), c.vanished) << c.err;
}

TEST(TasksTest, PidMaxMustBeReadableAndPositive) {
  HostTree t;
  t.Write("/proc/7/task/7", "");
  EXPECT_FALSE(ProcessPercentThread(t.root()).ok());
  t.Write("/proc/sys/kernel/pid_max", "abc\n");
  EXPECT_FALSE(ProcessPercentThread(t.root()).ok());
  // A zero pid_max is refused, since the share is divided by it.
  t.Write("/proc/sys/kernel/pid_max", "0\n");
  EXPECT_FALSE(ProcessPercentThread(t.root()).ok());
}

}  // namespace
}  // namespace host
