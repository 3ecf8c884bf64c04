/*
 * Tests the heartbeat client calls MinePlugins, ReportVersion, MineHeartbeatAlive and
 * MineKernelLogKeywords against the test server that HbsFixture registers. The checks cover the
 * pooled gRPC connection: it is created once, which raises a process-wide counter and a gauge, and
 * is reused after that. They also cover the 36-character session id that differs per call and the
 * caller's ip in each request. A zero timeout must fail every call with a deadline before the
 * server sees it. The JSON bodies in the log are checked, along with the server's refusal and the
 * pool's error when no heartbeat instance exists.
 */
#include "control/hbs_client.h"

#include <gtest/gtest.h>

#include <string>

#include "control/hbs_fixture.h"
#include "delivery/conn_gauges.h"
#include "support/test_clock.h"
#include "telvanor3.pb.h"

namespace control {
namespace {

class HbsClientTest : public HbsFixture {
 protected:
  // Counts the idle connections the gRPC cache holds for the test server's address, or 0 when the
  // address has no entry.
  int64_t IdleConns() {
    auto nums = delivery::HbsGrpcCache().GetConnNums();
    auto it = nums.find(server_.addr());
    return it == nums.end() ? 0 : it->second;
  }
  double CreateGauge() {
    // Returns -1 when the gauge has no value under the create label, which no real connection
    // count can be.
    return delivery::HbsConnCreateNums().Get({delivery::kHbsCreateLabel}).value_or(-1);
  }
};

TEST_F(HbsClientTest, NewConnectionRaisesTheGaugeAndReuseLeavesIt) {
  // The counter lives as long as the process, so the test compares against its value before the
  // call.
  const int64_t before = HbsCreateGrpcConnections.load();
  telvanor3::MonitorItemsResponse r1, r2;
  ASSERT_TRUE(MinePlugins("10.9.8.7", &r1).ok());
  EXPECT_EQ(HbsCreateGrpcConnections.load(), before + 1);
  EXPECT_EQ(CreateGauge(), static_cast<double>(before + 1));
  EXPECT_EQ(IdleConns(), 1);  // handed back after the call

  // The second call takes the idle connection back from the cache, so neither the counter nor the
  // gauge moves.
  ASSERT_TRUE(MinePlugins("10.9.8.7", &r2).ok());
  EXPECT_EQ(HbsCreateGrpcConnections.load(), before + 1);
  EXPECT_EQ(CreateGauge(), static_cast<double>(before + 1));
}

TEST_F(HbsClientTest, EveryCallCarriesItsOwnSessionIdAndTheCallersAddress) {
  ASSERT_TRUE(ReportVersion("192.168.7.7", "2.4.7").ok());
  ASSERT_TRUE(ReportVersion("192.168.7.7", "2.4.7").ok());
  auto sent = server_.versions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sessionid().size(), 36u);
  EXPECT_NE(sent[0].sessionid(), sent[1].sessionid());
  EXPECT_EQ(sent[0].ip(), "192.168.7.7");  // the server is chosen by the configured ip
  EXPECT_EQ(sent[0].version(), "2.4.7");
}

TEST_F(HbsClientTest, ZeroTimeoutFailsEveryCallWithADeadlineAndHandsTheConnectionBack) {
  // Changed after SetUp on the shared configuration; each call reads it when it starts.
  config_->heartbeat.timeout = 0;
  telvanor3::MonitorItemsResponse items;
  telvanor3::HeartbeatAliveResponse alive;
  telvanor3::KernelLogConfResponse klog;
  const absl::Status results[] = {MinePlugins("10.9.8.7", &items),
                                  MineHeartbeatAlive(1, "10.9.8.7", &alive),
                                  MineKernelLogKeywords("10.9.8.7", &klog),
                                  ReportVersion("10.9.8.7", "2.4.7")};
  for (const absl::Status& st : results) {
    EXPECT_TRUE(absl::IsDeadlineExceeded(st)) << st;
  }
  // No request reaches the server, because each deadline has passed before the call is handled.
  EXPECT_EQ(server_.calls(), 0);
  EXPECT_EQ(IdleConns(), 1);  // one connection, taken and given back four times
  const std::string addr = server_.addr();
  const std::string log = LogText();
  // ReportVersion's error line carries no server address, unlike the other three.
  for (const std::string& line : std::vector<std::string>{"[ERROR][grpc][MinePlugins] sync my plugins from hbs " + addr + " failed: ",
        "[ERROR][grpc][MineHeartbeatAlive]get response from hbs " + addr + " failed: ",
        "[ERROR][grpc][MineKernelLogKeywords] get response from hbs " + addr + " failed: ",
        std::string("[ERROR][grpc][ReportVersion] failed: ")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(HbsClientTest, KernelLogRulesAreLoggedAsJson) {
  telvanor3::KernelLogConfResponse answer;
  for (int i = 1; i <= 3; ++i) {
    auto* rule = answer.add_klogconfs();
    rule->set_id(i);
    rule->set_name("oom" + std::to_string(i));
    rule->set_content("Out of memory <" + std::to_string(i) + ">");
    rule->set_modifytime(1699999999);
    rule->set_shortname("mem" + std::to_string(i));
  }
  answer.set_sessionid("s-1");
  // The server answers every KernelLogConf call with this response, since the last one in its
  // queue is repeated.
  server_.AddKlog(answer);
  telvanor3::KernelLogConfResponse got;
  ASSERT_TRUE(MineKernelLogKeywords("10.9.8.7", &got).ok());
  EXPECT_EQ(got.klogconfs_size(), 3);
  EXPECT_NE(LogText().find(
                "[INFO][grpc][MineKernelLogKeywords] response from hbs " + server_.addr() +
                ",body: {\"Items\":["
                "{\"Id\":1,\"Name\":\"oom1\",\"Content\":\"Out of memory \\u003c1\\u003e\","
                "\"ShortName\":\"mem1\"},"
                "{\"Id\":2,\"Name\":\"oom2\",\"Content\":\"Out of memory \\u003c2\\u003e\","
                "\"ShortName\":\"mem2\"},"
                "{\"Id\":3,\"Name\":\"oom3\",\"Content\":\"Out of memory \\u003c3\\u003e\","
                "\"ShortName\":\"mem3\"}],\"SessionId\":\"s-1\"}\n"),
            std::string::npos)
      << LogText();
}

TEST_F(HbsClientTest, LivenessRequestAndAnswerAreLoggedAsJson) {
  // In instant mode the request's timestamp is the clock's epoch, 1700000000.
  test::TestClock clock(test::TestClock::Mode::kInstant);
  telvanor3::HeartbeatAliveResponse got;
  ASSERT_TRUE(MineHeartbeatAlive(7, "10.1.1.1", &got).ok());
  auto sent = server_.alive();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].count(), 7);
  EXPECT_EQ(sent[0].timestamp(), 1700000000);
  const std::string log = LogText();
  EXPECT_NE(log.find("[DEBUG][grpc][MineHeartbeatAlive] request to hbs " + server_.addr() +
                     ",body: {\"Ip\":\"10.1.1.1\",\"SessionId\":\"" + sent[0].sessionid() +
                     "\",\"TimeStamp\":1700000000,\"Count\":7}\n"),
            std::string::npos)
      << log;
  // The response timestamp is 1700000001 because the test server answers with the request's
  // timestamp plus one. The logged response has no SessionId.
  EXPECT_NE(log.find("[INFO][grpc][MineHeartbeatAlive] response from hbs " + server_.addr() +
                     ",body: {\"Ip\":\"10.1.1.1\",\"Count\":7,\"TimeStamp\":1700000001}\n"),
            std::string::npos)
      << log;
}

TEST_F(HbsClientTest, RefusedCallReturnsTheServersError) {
  // With fail_all set, Outcome returns UNAVAILABLE with "test hbs refuses", and that text reaches
  // both the status and the log.
  server_.fail_all = true;
  telvanor3::MonitorItemsResponse got;
  absl::Status st = MinePlugins("10.9.8.7", &got);
  EXPECT_TRUE(absl::IsUnavailable(st)) << st;
  EXPECT_NE(LogText().find("[ERROR][grpc][MinePlugins] sync my plugins from hbs " +
                           server_.addr() + " failed: test hbs refuses\n"),
            std::string::npos);
}

TEST_F(HbsClientTest, NoHeartbeatServerGivesThePoolsError) {
  // An empty instance list under the heartbeat namespace makes the pool fail. Its message becomes
  // the status message and appears twice in the log line.
  delivery::RegisterInstances(naming::kHeartbeatNs, {});
  absl::Status st = ReportVersion("10.9.8.7", "2.4.7");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "shortname length to zk node empty");
  EXPECT_NE(LogText().find("[ERROR][grpc][ReportVersion] connect to hbs failed, "
                           "add:shortname length to zk node empty, "
                           "error:shortname length to zk node empty\n"),
            std::string::npos);
}

}  // namespace
}  // namespace control
