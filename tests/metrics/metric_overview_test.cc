/*
 * Checks the fixed catalogue from MetricOverview, a map of ten group names to ordered entries,
 * each with Name, NameCHN and Annotation, and the separate ProcessCountMetrics list. The tests pin
 * group sizes, chosen entries by position and the JSON that core::json::AppendValue produces.
 */
#include "metrics/metric_overview.h"

#include <gtest/gtest.h>

#include "core/json_encode.h"

namespace metrics {
namespace {

TEST(MetricOverviewTest, HoldsTheTenGroupsWithTheirEntryCounts) {
  const auto& o = MetricOverview();
  // A wrong group count stops the test here, before the at() calls below, which throw on a missing
  // key.
  ASSERT_EQ(o.size(), 10u);
  EXPECT_EQ(o.at("cpu").size(), 14u);
  EXPECT_EQ(o.at("disk").size(), 9u);
  EXPECT_EQ(o.at("io").size(), 8u);
  EXPECT_EQ(o.at("load").size(), 3u);
  EXPECT_EQ(o.at("process").size(), 10u);
  // These five groups must exist as keys yet hold no entries.
  for (const char* empty : {"net", "memory", "socket", "kernel_log", "self_monitor"}) {
    EXPECT_TRUE(o.at(empty).empty()) << empty;
  }
}

TEST(MetricOverviewTest, EntriesKeepTheirOrderAndTexts) {
  const auto& o = MetricOverview();
  EXPECT_EQ(o.at("cpu").front().Name, "sys.host.cpu.usage");
  EXPECT_EQ(o.at("cpu").front().NameCHN, "cpu使用率");
  EXPECT_EQ(o.at("cpu").back().Annotation, "cpu number(soft_irq > 90)");
  EXPECT_EQ(o.at("cpu")[10].NameCHN, "cpu软中断超过%50的核数");
  EXPECT_EQ(o.at("io")[3].NameCHN, "磁盘IO耗时占比(描述待准确)");
  EXPECT_EQ(o.at("io")[4].Name, "sys.host.disk.io.await");
  EXPECT_FALSE(o.at("io")[4].Annotation.empty());
  EXPECT_EQ(o.at("load")[2].Annotation, "cpu load average in past 15 min");
  EXPECT_EQ(o.at("process")[6].NameCHN, "当前进总程数(R状态)");
  EXPECT_EQ(ProcessCountMetrics()[0].Name, "sys.host.process.count.percent");
  EXPECT_EQ(ProcessCountMetrics()[1].NameCHN, "当前进总程数");
}

TEST(MetricOverviewTest, EncodesEmptyGroupsAsNull) {
  std::string json;
  ASSERT_TRUE(core::json::AppendValue(json, MetricOverview()));
  // An empty group's list is encoded as null, not as an empty array.
  EXPECT_NE(json.find("\"net\":null"), std::string::npos);
  EXPECT_NE(json.find("\"load\":[{\"Name\":\"sys.host.loadavg1min\",\"NameCHN\":"),
            std::string::npos);
}

}  // namespace
}  // namespace metrics
