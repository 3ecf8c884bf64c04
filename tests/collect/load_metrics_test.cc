/*
 * Tests LoadAvgMetricsAt. It reads /proc/loadavg under a test root, sends the three averages
 * rounded to one decimal as samples, and sets the host gauges to the unrounded values.
 */
#include "collect/load_metrics.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

TEST(LoadMetricsTest, SendsAndSetsTheThreeAverages) {
  test::HostTree t;
  t.Write("/proc/loadavg", "1.56 0.88 0.43 4/143 8119\n");
  metrics::HostGauges g;
  Samples s = LoadAvgMetricsAt(t.root(), g);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0].Metric, "sys.host.loadavg1min");
  // 1.56 is sent rounded to 1.6, while the gauge below keeps 1.56.
  EXPECT_EQ((*s)[0].Value, 1.6);
  EXPECT_EQ((*s)[1].Metric, "sys.host.loadavg5min");
  EXPECT_EQ((*s)[1].Value, 0.9);
  EXPECT_EQ((*s)[2].Metric, "sys.host.loadavg15min");
  EXPECT_EQ((*s)[2].Value, 0.4);
  EXPECT_EQ(g.loadavg1min.Get(), 1.56);
  EXPECT_EQ(g.loadavg15min.Get(), 0.43);
}

TEST(LoadMetricsTest, BadTextFailsWithItsLogLine) {
  test::HostTree t;
  t.Write("/proc/loadavg", "1.0 nope 3.0 1/2 3\n");
  test::LogCapture log;
  metrics::HostGauges g;
  // One field that fails to parse fails the whole reading, and the log line quotes that field.
  EXPECT_FALSE(LoadAvgMetricsAt(t.root(), g).has_value());
  EXPECT_EQ(log.Count("[ERROR][funcs][LoadAvgMetrics] get loadavg failed: parsing \"nope\": "
                      "invalid syntax\n"),
            1u)
      << log.Text();
}

}  // namespace
}  // namespace collect
