/*
 * Checks that TopAt turns the process line of the faked top pipeline into three gauges: CPU,
 * memory and open files. Each gauge is tagged with the pid, the full process name and the user.
 * Top gives a present but empty list and one error line when the pipeline is unanswered.
 */
#include "collect/top_metrics.h"

#include <gtest/gtest.h>

#include "host/top.h"
#include "support/fake_cmd_runner.h"
#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

TEST(TopMetricsTest, ThreeSamplesPerEntry) {
  test::FakeCmdRunner runner;
  runner.AnswerOutput(std::string(host::kTopPipeline), "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n"
                       "  731 www       20   0    2920   1728   1612 R  12.5   0.3   0:00.41 procmon_l+\n");
  // top cuts the COMMAND column short with '+'. The process tag instead comes from this second
  // command, which reads the name from the pid's status file, so the tag reads procmon_long_wo.
  runner.AnswerOutput("grep 'Name:' /proc/731/status |awk '{print $2}'", "procmon_long_wo\n");
  test::HostTree tree;
  for (int fd = 0; fd < 7; ++fd) tree.Write("/proc/731/fd/" + std::to_string(fd), "");
  // TopAt reads the pid's fd directory under the tree root rather than the real /proc.
  Samples s = TopAt(tree.root());
  const std::string tag = "pid=731,process=procmon_long_wo,user=www";
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0], metrics::NewMetricValue("sys.host.topprocess.cpu.usage", "gauge", {tag}, 12.5));
  EXPECT_EQ((*s)[1], metrics::NewMetricValue("sys.host.topprocess.memory.usage", "gauge", {tag}, 0.3));
  EXPECT_EQ((*s)[2], metrics::NewMetricValue("sys.host.topprocess.open.file", "gauge", {tag}, 9));
}

TEST(TopMetricsTest, FailureGivesAnEmptyList) {
  test::FakeCmdRunner runner;
  test::LogCapture log;
  Samples s = Top();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->empty());
  EXPECT_EQ(log.Count("[ERROR][funcs][Top] get top5 info failed: exit status 127\n"), 1u);
}

}  // namespace
}  // namespace collect
