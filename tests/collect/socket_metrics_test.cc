/*
 * Checks that SocketStatSummaryMetricsAt gives three gauges in a fixed order: established,
 * time-wait and close-wait TCP counts. With a fixture tree holding the socket tables, the counts
 * come from those tables. With an empty temp dir, they come from the ss pipeline answered by the
 * fake command runner. When the pipeline has no answer, the result is a present but empty list and
 * the log gets exactly one error line.
 */
#include "collect/socket_metrics.h"

#include <gtest/gtest.h>

#include "host/ss.h"
#include "support/fake_cmd_runner.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace collect {
namespace {

TEST(SocketStatSummaryMetricsTest, CountsOfTheSocketTables) {
  // The fixture's tables give 4 established, 1 time-wait and 1 close-wait connection.
  Samples s = SocketStatSummaryMetricsAt(test::FixtureRoot("sockets"));
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0], metrics::NewMetricValue("sys.host.tcp.establish.count", "gauge", {}, 4));
  EXPECT_EQ((*s)[1], metrics::NewMetricValue("sys.host.tcp.timewait.count", "gauge", {}, 1));
  EXPECT_EQ((*s)[2], metrics::NewMetricValue("sys.host.tcp.closewait.count", "gauge", {}, 1));
}

TEST(SocketStatSummaryMetricsTest, ThreeCountsInOrderFromThePipeline) {
  test::TempDir no_proc;  // the tables cannot be read: ss runs
  test::FakeCmdRunner runner;
  // The pipeline lists states in a different order than the samples, and LISTEN has no sample.
  // ESTAB 2 still becomes the first sample, so the sample order comes from the metric, not from
  // the line order.
  runner.AnswerOutput(std::string(host::kSocketSummaryPipeline), "LISTEN 4\nTIME-WAIT 47\nCLOSE-WAIT 1\nESTAB 2\n");
  Samples s = SocketStatSummaryMetricsAt(no_proc.path());
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0], metrics::NewMetricValue("sys.host.tcp.establish.count", "gauge", {}, 2));
  EXPECT_EQ((*s)[1], metrics::NewMetricValue("sys.host.tcp.timewait.count", "gauge", {}, 47));
  EXPECT_EQ((*s)[2], metrics::NewMetricValue("sys.host.tcp.closewait.count", "gauge", {}, 1));
}

TEST(SocketStatSummaryMetricsTest, FailureGivesAnEmptyList) {
  test::TempDir no_proc;
  test::FakeCmdRunner runner;  // no answer: the pipeline fails
  test::LogCapture log;
  Samples s = SocketStatSummaryMetricsAt(no_proc.path());
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->empty());
  // The expected exit status 127 is what the unanswered fake command gives, and it is quoted at
  // the end of the log line.
  EXPECT_EQ(log.Count("[ERROR][funcs][SocketStatSummaryMetrics] get ss info failed: exit status "
                      "127\n"),
            1u)
      << log.Text();
}

}  // namespace
}  // namespace collect
