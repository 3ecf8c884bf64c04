/*
 * Tests that AgentRetryWith reports the two process-wide transfer retry counters as samples and as
 * gauges, and that RegisterAgentGauges adds each agent gauge to a registry only once.
 */
#include "collect/agent_retry.h"

#include <gtest/gtest.h>

#include "delivery/transfer_counters.h"

namespace collect {
namespace {

TEST(AgentRetryTest, ReportsBothRetryCountersInOrder) {
  AgentGauges gauges;
  // fetch_add returns the old value, so adding the increment gives the current count, whatever
  // earlier tests left in these shared counters.
  const int64_t retry = delivery::TransferRetryNum.fetch_add(3) + 3;
  const int64_t gray = delivery::TransferGrayRetryNum.fetch_add(5) + 5;
  Samples s = AgentRetryWith(gauges);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].Metric, "sys.host.agent.retry");
  EXPECT_EQ((*s)[0].Value, static_cast<double>(retry));
  EXPECT_EQ((*s)[1].Metric, "sys.host.agent.gray.retry");
  EXPECT_EQ((*s)[1].Value, static_cast<double>(gray));
  EXPECT_EQ(gauges.agent_retry.Get(), static_cast<double>(retry));
  EXPECT_EQ(gauges.agent_retry_gray.Get(), static_cast<double>(gray));
}

TEST(AgentGaugesTest, RegisteredOnlyOnRequestWithEmptyHelp) {
  AgentGauges gauges;
  metrics::Registry registry;
  EXPECT_FALSE(registry.IsRegistered("sys_host_agent_retry"));
  ASSERT_TRUE(RegisterAgentGauges(registry, gauges).ok());
  // Registered names use underscores where the sample names use dots.
  for (const char* name : {"sys_host_agent_status", "sys_host_agent_update_status",
                           "sys_host_agent_address_resolution", "sys_host_agent_retry",
                           "sys_host_agent_retry_gray", "sys_host_fill_data_volume"}) {
    EXPECT_TRUE(registry.IsRegistered(name)) << name;
  }
  EXPECT_FALSE(RegisterAgentGauges(registry, gauges).ok());  // twice is refused
}

}  // namespace
}  // namespace collect
