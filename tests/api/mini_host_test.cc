/*
 * Drives the mini-host routes over a loopback server built from the bare-metal route table. A test
 * heartbeat server is the only heartbeat instance, and the push fixture's transfer servers sit
 * behind /upload. SetUp clears the shared route table before adding the mini-host routes and
 * serving them. TearDown drops the server before clearing the table again, so each test sees only
 * these five routes. Each test posts bodies and checks the status, the exact JSON text, what the
 * heartbeat or transfer fakes recorded, the ThirdPartFailedNum counter and the captured log.
 */
#include "api/mini_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/push_counters.h"
#include "api/push_fixture.h"
#include "api/route_table.h"
#include "control/hbs_test_server.h"

namespace api {
namespace {

// Answer for a body that does not decode at all; answers are compared as exact text, so key order
// and spacing matter.
constexpr char kInvalidFormat[] = R"({"Message":"Invalid data Format","RetCode":110102})";
// Success answer of /heartbeat, which carries no session fields.
constexpr char kOk[] = R"({"Message":"ok","RetCode":0})";

class MiniHostTest : public PushFixture {
 protected:
  // Order matters: the fixture's configuration must exist before the heartbeat timeout is set on
  // it, and the table is cleared before AddMiniHostRoutes so routes from earlier tests do not show
  // up again in AddedRoutes.
  void SetUp() override {
    PushFixture::SetUp();
    config_->heartbeat.timeout = 5;
    delivery::RegisterInstances(naming::kHeartbeatNs, {hbs_.addr()});
    ClearAddedRoutesForTest();
    AddMiniHostRoutes();
    server_ = ServeRoutes(Engine::kBareMetal);
  }
  // The server is reset first so no handler can run while the route table it was built from is
  // cleared.
  void TearDown() override {
    server_.reset();
    ClearAddedRoutesForTest();
    PushFixture::TearDown();
  }

  // Records heartbeat, plugin and klog requests, answers prepared responses in turn, and fails
  // every call when fail_all is set.
  test::TestHbsServer hbs_;
  std::unique_ptr<test::LoopbackHttp> server_;
};

// Routes keep their registration order, and none of them land in the main engine's table.
TEST_F(MiniHostTest, AddsFiveRoutesToTheBareMetalEngine) {
  std::vector<std::string> got;
  // Method and path are joined by one blank, so the comparison checks both of them and their
  // order.
  for (const Route& r : AddedRoutes(Engine::kBareMetal)) got.push_back(r.method + " " + r.path);
  EXPECT_EQ(got, (std::vector<std::string>{"GET /host", "POST /upload", "POST /heartbeat",
                                           "POST /process", "POST /klog"}));
  EXPECT_TRUE(AddedRoutes(Engine::kMain).empty());
}

// /host answers the fixture's configured ip as a JSON string literal, quotes included.
TEST_F(MiniHostTest, HostAnswersTheConfiguredIpAsJson) {
  auto a = server_->Get("/host");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"("10.9.8.7")");
  EXPECT_EQ(a.type, "application/json; charset=utf-8");
}

std::string Upload(const std::string& value, const std::string& token = R"("Token":"tk",)") {
  return R"({"SessionId":"m1","Ip":"10.0.0.9",)" + token + R"("MetricValues":[)" + value + "]}";
}

// One /upload request with its expected status, exact answer and the growth of ThirdPartFailedNum.
struct UploadCase {
  const char* name;
  std::string body;
  int status;
  std::string answer;
  int64_t failures;
};

TEST_F(MiniHostTest, UploadAnswersEveryCase) {
  // Refusal answer for a single value in session m1; e.g. refused(110103, "x") gives
  // {"Message":"x","RetCode":110103,"SessionId":"m1","Total":1}.
  auto refused = [](int64_t code, const std::string& message) {
    return R"({"Message":")" + message + R"(","RetCode":)" + std::to_string(code) +
           R"(,"SessionId":"m1","Total":1})";
  };
  // On this route an upper-case metric name and tags without '=' pass. Only the zero-timestamp and
  // no-token refusals add to ThirdPartFailedNum; the format and endpoint refusals leave it
  // unchanged.
  const std::vector<UploadCase> cases = {
      {"empty body", "", 400, kInvalidFormat, 0},
      {"a list", "[]", 400, kInvalidFormat, 0},
      {"empty endpoint", Upload(R"({"Metric":"m","Timestamp":1})"), 400,
       refused(110103, "metric or endpoint is null"), 0},
      {"null value", Upload("null"), 400, refused(110103, "metric or endpoint is null"), 0},
      {"bar in endpoint", Upload(R"({"Metric":"m","Endpoint":"a|b","Timestamp":1})"), 400,
       refused(110110, "Endpoint contains invalid character, /n or |"), 0},
      {"zero timestamp", Upload(R"({"Metric":"m","Endpoint":"e","Timestamp":0})"), 400,
       refused(110112, "timestamp invalid, less than or equal zero"), 1},
      {"upper-case name and bad tags pass",
       Upload(R"({"Metric":"CPU","Endpoint":"e","Tags":"ab","Timestamp":1})"), 200,
       R"({"Message":"ok","RetCode":0,"SessionId":"m1","Total":1})", 0},
      {"no token", Upload(R"({"Metric":"CPU","Endpoint":"e","Timestamp":1})", ""), 400,
       R"({"Message":"Third part request token is empty","RetCode":110107,"SessionId":"m1","Total":1,"Valid":0})",
       1},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is process-wide and never reset, so each case measures only its own difference.
    const int64_t before = ThirdPartFailedNum.load();
    auto a = server_->Post("/upload", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(ThirdPartFailedNum.load() - before, c.failures);
  }
}

// Even with gray enabled, the upload reaches only the main transfer server. The forwarded ip is
// the configured ip with a -minihost suffix, not the body's Ip 10.0.0.9.
TEST_F(MiniHostTest, UploadForwardsUnderTheDerivedAddressAndNeverToGray) {
  EnableGray();
  auto a = server_->Post("/upload", Upload(R"({"Metric":"CPU","Endpoint":"e","Timestamp":1})"));
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(transfer_.requests().size(), 1u);
  EXPECT_EQ(transfer_.requests()[0].ip(), "10.9.8.7-minihost");
  EXPECT_EQ(transfer_.requests()[0].sessionid(), "m1");
  EXPECT_EQ(transfer_.requests()[0].token(), "tk");
  EXPECT_EQ(gray_.calls(), 0u);
}

// This body has no SessionId, so the answer echoes an empty one. The forwarded request carries a
// non-empty session id, and the error log names that sent id.
TEST_F(MiniHostTest, UploadFailureKeepsTheReceivedSessionIdAndLogsTheSentOne) {
  // Every transfer call fails, and the route answers that with RetCode 110108.
  transfer_.fail_code = grpc::StatusCode::UNAVAILABLE;
  auto a = server_->Post(
      "/upload", R"({"Token":"tk","MetricValues":[{"Metric":"m","Endpoint":"e","Timestamp":1}]})");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find(R"("RetCode":110108)"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("SessionId":"")"), std::string::npos) << a.body;
  ASSERT_EQ(transfer_.requests().size(), 1u);
  const std::string sent = transfer_.requests()[0].sessionid();
  EXPECT_FALSE(sent.empty());
  // The log prefix is the tag, the sent session id, the derived ip, then the error text, which is
  // not checked.
  EXPECT_NE(LogText().find("[ERROR][Upload4MiniHost]" + sent +
                           ", 10.9.8.7-minihost ThirdPartUpload failed, err: "),
            std::string::npos)
      << LogText();
}

// A refused value is logged under session m1; the <nil> is part of the expected text.
TEST_F(MiniHostTest, UploadLogsTheRefusedValue) {
  server_->Post("/upload", Upload(R"({"Metric":"m","Endpoint":"a|b","Timestamp":1})"));
  EXPECT_NE(LogText().find("[ERROR][http][Upload4MiniHost]m1, check data failed, <nil>, data: "),
            std::string::npos)
      << LogText();
}

// An empty object relays a count of 0. Both heartbeats go out under the configured ip plus a -mini
// suffix, whatever Ip the body holds.
TEST_F(MiniHostTest, HeartbeatRelaysTheCountForTheMiniAddress) {
  EXPECT_EQ(server_->Post("/heartbeat", "{}").body, kOk);
  EXPECT_EQ(server_->Post("/heartbeat", R"({"Ip":"1.2.3.4","count":7})").body, kOk);
  std::vector<telvanor3::HeartbeatAliveRequest> sent = hbs_.alive();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].count(), 0);
  EXPECT_EQ(sent[0].ip(), "10.9.8.7-mini");
  EXPECT_EQ(sent[1].count(), 7);
  EXPECT_EQ(sent[1].ip(), "10.9.8.7-mini");
}

// Undecodable bodies, including a text count, are refused before any heartbeat is sent. A failing
// heartbeat server gives the same message with RetCode 110114 and leaves a log line.
TEST_F(MiniHostTest, HeartbeatRefusals) {
  auto a = server_->Post("/heartbeat", "");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, kInvalidFormat);
  EXPECT_EQ(server_->Post("/heartbeat", R"({"Count":"x"})").body, kInvalidFormat);
  EXPECT_TRUE(hbs_.alive().empty());

  hbs_.fail_all = true;
  a = server_->Post("/heartbeat", "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"Message":"Invalid data Format","RetCode":110114})");
  EXPECT_NE(LogText().find("[ERROR][http][Heartbeat4MiniHost] Send heartbeat info failed, err: "),
            std::string::npos);
}

// Ports and processes of the plugin answer are passed on in order. A process type left at zero is
// omitted from its JSON object, and script items are dropped.
TEST_F(MiniHostTest, ProcessAnswersTheWatchLists) {
  telvanor3::MonitorItemsResponse items;
  items.add_monitorports(22);
  items.add_monitorports(8080);
  auto* p = items.add_monitorprocesses();
  p->set_processname("nginx");
  p->set_processtype(2);
  items.add_monitorprocesses()->set_processname("sshd");
  items.add_monitoritems()->set_scriptname("x.sh");  // not passed on
  hbs_.AddPlugins(items);
  hbs_.AddPlugins(telvanor3::MonitorItemsResponse());  // the second call's answer
  auto a = server_->Post("/process", R"({"Ip":"x","AgentVersion":"1"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            R"({"Message":"ok","Port":[22,8080],"Process":[{"ProcessName":"nginx","ProcessType":2},{"ProcessName":"sshd"}],"RetCode":0})");
  // Only the first /process call has been made at this point; it asked under the -mini ip, not the
  // body's Ip x.
  ASSERT_EQ(hbs_.items().size(), 1u);
  EXPECT_EQ(hbs_.items()[0].ip(), "10.9.8.7-mini");

  // With an empty plugin answer both lists are JSON null rather than empty arrays.
  a = server_->Post("/process", "{}");
  EXPECT_EQ(a.body, R"({"Message":"ok","Port":null,"Process":null,"RetCode":0})");
}

// An empty body is refused without asking the heartbeat server, and a failing server gives 110114
// as /heartbeat does.
TEST_F(MiniHostTest, ProcessRefusals) {
  auto a = server_->Post("/process", "");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, kInvalidFormat);
  EXPECT_TRUE(hbs_.items().empty());
  hbs_.fail_all = true;
  a = server_->Post("/process", "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"Message":"Invalid data Format","RetCode":110114})");
}

// The klog rules are asked for under the fixed ip minihost, and the answer wraps the server's
// rules and session id in DataSet. A failing server gives 110101 "Error data" and a log line.
TEST_F(MiniHostTest, KlogRelaysTheRulesOfMinihost) {
  telvanor3::KernelLogConfResponse rules;
  auto* k = rules.add_klogconfs();
  k->set_id(3);
  k->set_name("oom");
  k->set_content("Out of memory");
  k->set_shortname("o");
  rules.set_sessionid("srv");
  hbs_.AddKlog(rules);
  auto a = server_->Post("/klog", "");  // the body is not read
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            R"({"DataSet":{"KlogConfs":[{"Id":3,"Name":"oom","Content":"Out of memory","ShortName":"o"}],"SessionId":"srv"},"Message":"ok","RetCode":0})");
  ASSERT_EQ(hbs_.klogs().size(), 1u);
  EXPECT_EQ(hbs_.klogs()[0].ip(), "minihost");

  hbs_.fail_all = true;
  a = server_->Post("/klog", "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"Message":"Error data","RetCode":110101})");
  EXPECT_NE(LogText().find("[ERROR][http][KLogConfMiniHost] get raw data error: "),
            std::string::npos);
}

}  // namespace
}  // namespace api
