/*
 * Tests NewMetricValue, which builds a MetricValue from a name, type, tag list and value. The
 * value is rounded to one decimal from its exact binary form, NaN and infinities are kept, tags
 * are joined with commas, and Endpoint, Timestamp and Frequency stay at their zero values.
 */
#include "metrics/metric_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace metrics {
namespace {

TEST(NewMetricValueTest, RoundsToOneDecimalFromTheExactBinaryValue) {
  struct Case {
    double in;
    double want;
  } cases[] = {
      {12.345, 12.3}, {2.25, 2.2},  // exact tie: to the even digit
      {2.35, 2.4},                  // stored as 2.35000000000000008882..., above the tie
      {0.25, 0.2},                  // exact tie
      {0.35, 0.3},                  // stored as 0.34999999999999997780...
      {-2.25, -2.2},                // ties to even below zero too
      {1e300, 1e300}, {44.4444, 44.4}, {99.96, 100.0},
  };
  // Rounding is checked on the stored Value field: for example 12.345 becomes 12.3, and 99.96
  // rounds up across the integer to 100.0.
  for (const Case& c : cases) {
    EXPECT_EQ(NewMetricValue("m", "gauge", {}, c.in).Value, c.want) << c.in;
  }
}

TEST(NewMetricValueTest, NanAndInfinitiesPassThrough) {
  EXPECT_TRUE(std::isnan(NewMetricValue("m", "gauge", {}, std::nan("")).Value));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(NewMetricValue("m", "gauge", {}, inf).Value, inf);
  EXPECT_EQ(NewMetricValue("m", "gauge", {}, -inf).Value, -inf);
}

TEST(NewMetricValueTest, JoinsTagsAndLeavesStampsEmpty) {
  MetricValue mv = NewMetricValue("sys.host.cpu.usage", "gauge", {"a=1", "b=2"}, 1);
  EXPECT_EQ(mv.Metric, "sys.host.cpu.usage");
  EXPECT_EQ(mv.MetricType, "gauge");
  EXPECT_EQ(mv.Tags, "a=1,b=2");
  EXPECT_EQ(mv.Endpoint, "");
  EXPECT_EQ(mv.Timestamp, 0);
  EXPECT_EQ(mv.Frequency, 0);
  // No tags give an empty string, and a single tag gets no separator.
  EXPECT_EQ(NewMetricValue("m", "gauge", {}, 1).Tags, "");
  EXPECT_EQ(NewMetricValue("m", "gauge", {"cpu=cpu0"}, 1).Tags, "cpu=cpu0");
}

}  // namespace
}  // namespace metrics
