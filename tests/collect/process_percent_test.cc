/*
 * Tests ProcessPercentAt, which counts the task entries under each /proc/<pid>/task and compares
 * that count with kernel.pid_max. It sends the percentage first and the count second. A pid that
 * vanishes mid-pass is tolerated, while a failed pass returns no value and logs.
 */
#include "collect/process_percent.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

TEST(ProcessPercentTest, SendsPercentThenCount) {
  test::HostTree t;
  t.Write("/proc/sys/kernel/pid_max", "32768\n");
  // 300 of 32768 is 0.9155%, which is sent as 0.9 after one-decimal rounding.
  for (int i = 0; i < 300; ++i) t.Write("/proc/1/task/" + std::to_string(1 + i), "");
  Samples s = ProcessPercentAt(t.root());
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].Metric, "sys.host.process.count.percent");
  EXPECT_EQ((*s)[0].Value, 0.9);
  EXPECT_EQ((*s)[1].Metric, "sys.host.process.count");
  EXPECT_EQ((*s)[1].Value, 300);
}

TEST(ProcessPercentTest, AProcessEndingDuringThePassDoesNotDropIt) {
  test::HostTree t;
  t.Write("/proc/sys/kernel/pid_max", "1000\n");
  for (int i = 0; i < 9; ++i) t.Write("/proc/1/task/" + std::to_string(1 + i), "");
  // /proc/2 has no task directory. That leaves 9 of 1000, which is 0.9%, and does not fail the
  // pass.
  t.MakeDir("/proc/2");  // listed in /proc, gone before its tasks were
  Samples s = ProcessPercentAt(t.root());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)[0].Value, 0.9);
  EXPECT_EQ((*s)[1].Value, 9);
}

TEST(ProcessPercentTest, FailureIsLogged) {
  test::HostTree t;
  test::LogCapture log;
  // An empty tree has no pid_max or /proc entries, so nothing is returned and one error line with
  // this prefix is logged.
  EXPECT_FALSE(ProcessPercentAt(t.root()).has_value());
  EXPECT_EQ(log.Count("[ERROR][funcs][ProcessPercent] get process percent failed: "), 1u);
}

}  // namespace
}  // namespace collect
