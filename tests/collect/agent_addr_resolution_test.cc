/*
 * Tests CheckAddr, which reports whether a request to a URL gets any HTTP answer, and
 * AgentAddrResolutionWith, which runs that check on the configured plugin.wget address and reports
 * the result as one sample and a gauge. The resolution test installs a shared configuration with
 * core::SetConfig and puts a fresh one back at the end, so later tests start from defaults.
 */
#include "collect/agent_addr_resolution.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "support/loopback_http.h"

namespace collect {
namespace {

TEST(CheckAddrTest, AnyAnswerCountsWhateverItsStatus) {
  test::LoopbackHttp server([](httplib::Server&) {});  // answers 404 to everything
  const std::string base = server.base();
  EXPECT_TRUE(CheckAddr(base + "/plugins/x.sh"));
  EXPECT_TRUE(CheckAddr(base));
}

TEST(CheckAddrTest, NoAnswerOrNoUrlFails) {
  // A port nothing listens on, then inputs with no usable URL: empty, no scheme, no host, and a
  // scheme other than http. The two-second limit bounds the wait.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::LoopbackHttp::ClosedPort()) + "/";
  for (const std::string& url : {closed, std::string(), std::string("127.0.0.1/x"),
                                 std::string("http://"), std::string("gopher://127.0.0.1:1/")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(CheckAddr(url, std::chrono::seconds(2)));
  }
}

TEST(AgentAddrResolutionTest, SampleAndGaugeFollowTheCheck) {
  test::LoopbackHttp server([](httplib::Server&) {});
  auto config = std::make_shared<core::GlobalConfig>();
  core::SetConfig(config);
  AgentGauges gauges;

  config->plugin.wget = server.base() + "/p/";
  Samples s = AgentAddrResolutionWith(gauges);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 1u);
  EXPECT_EQ((*s)[0].Metric, "sys.host.agent.addr.resolution");
  EXPECT_EQ((*s)[0].Value, 0);
  EXPECT_EQ(gauges.agent_address_resolution.Get(), 0);

  // An empty address gives 1 where the answering one gave 0, and the same gauges object carries
  // each value.
  config->plugin.wget = "";
  s = AgentAddrResolutionWith(gauges);
  EXPECT_EQ((*s)[0].Value, 1);
  EXPECT_EQ(gauges.agent_address_resolution.Get(), 1);
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

}  // namespace
}  // namespace collect
