#include "collect/agent_addr_resolution.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "support/wait.h"

namespace collect {
namespace {

// A loopback server answering 404 to everything (or nothing at all: a port that
// was bound and closed again).
class NotFoundServer {
 public:
  NotFoundServer() {
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test::WaitUntil([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  ~NotFoundServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

int ClosedPort() {
  NotFoundServer s;
  return s.port();  // closed when `s` goes
}

TEST(CheckAddrTest, AnyAnswerCountsWhateverItsStatus) {
  NotFoundServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_TRUE(CheckAddr(base + "/plugins/x.sh"));
  EXPECT_TRUE(CheckAddr(base));
}

TEST(CheckAddrTest, NoAnswerOrNoUrlFails) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  for (const std::string& url : {closed, std::string(), std::string("127.0.0.1/x"),
                                 std::string("http://"), std::string("gopher://127.0.0.1:1/")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(CheckAddr(url, std::chrono::seconds(2)));
  }
}

TEST(AgentAddrResolutionTest, SampleAndGaugeFollowTheCheck) {
  NotFoundServer server;
  auto config = std::make_shared<core::GlobalConfig>();
  core::SetConfig(config);
  AgentGauges gauges;

  config->plugin.wget = "http://127.0.0.1:" + std::to_string(server.port()) + "/p/";
  Samples s = AgentAddrResolutionWith(gauges);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->size(), 1u);
  EXPECT_EQ((*s)[0].Metric, "sys.host.agent.addr.resolution");
  EXPECT_EQ((*s)[0].Value, 0);
  EXPECT_EQ(gauges.agent_address_resolution.Get(), 0);

  config->plugin.wget = "";
  s = AgentAddrResolutionWith(gauges);
  EXPECT_EQ((*s)[0].Value, 1);
  EXPECT_EQ(gauges.agent_address_resolution.Get(), 1);
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

}  // namespace
}  // namespace collect
