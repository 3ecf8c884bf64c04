/*
 * Drives the transfer client against an in-process gRPC test server. Update, UpdateGary,
 * StringUpdate, ThirdPartUpload and ThirdPartGaryUpload resolve an address from the fixed config
 * address or from instances registered under a naming namespace. They then build a request with
 * token, IP and session ID, call the server under the configured timeout, and log request and
 * response with the token masked. The tests check what reaches the server, the returned status and
 * result table, the success and invalid counters, the latency gauges and the log lines. Counters
 * are process globals, so several tests compare against a value loaded before the call.
 */
#include "delivery/transfer_client.h"

#include <gtest/gtest.h>

#include <regex>

#include "delivery/grpc_pool.h"
#include "delivery/third_part.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_fixture.h"
#include "delivery/transfer_sender.h"
#include "delivery/transfer_test_server.h"
#include "support/wait.h"

namespace delivery {
namespace {

using test::TestTransferServer;

// Builds n distinct values whose tags, values and timestamps grow with i, so content and order can
// be checked per index.
std::vector<metrics::MetricValue> Values(int n) {
  std::vector<metrics::MetricValue> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({"sys.host.test", "10.9.8.7", "k=" + std::to_string(i), 0.5 + i, 1700000000 + i,
                   "gauge", 60});
  }
  return out;
}

// A pushed request as a local program sends it.
telvanor3::TransferRequest Pushed(int n, const std::string& token = "5550001111",
                                  const std::string& session = "s-1") {
  telvanor3::TransferRequest req;
  req.set_sessionid(session);
  req.set_token(token);
  // FillMetricValues copies the values into the request; IP is left unset, so the client fills it
  // in.
  FillMetricValues(Values(n), &req);
  return req;
}

// Matches a lowercase UUID of version 4: the version digit is 4 and the variant digit is 8, 9, a
// or b.
bool IsUuidV4(const std::string& s) {
  static const std::regex re(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

class TransferClientTest : public TransferFixture {
 protected:
  // Substring search over the whole captured log.
  bool Logged(const std::string& text) { return LogText().find(text) != std::string::npos; }
};

TEST_F(TransferClientTest, EmptyListMakesNoCall) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  const int64_t success = TransferSuccessNum.load();
  const int64_t created = TransferCreateGrpcConnections.load();
  // An empty batch returns OK before anything else: no server call, no counter change and no
  // pooled connection.
  EXPECT_TRUE(Update({}, 0).ok());
  EXPECT_EQ(server.calls(), 0u);
  EXPECT_EQ(TransferSuccessNum.load(), success);
  EXPECT_EQ(TransferCreateGrpcConnections.load(), created);
  EXPECT_TRUE(GGrpcCache().GetConnNums().empty());
}

TEST_F(TransferClientTest, UpdateSendsTheBatchAndCounts) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  // The first call's high latency becomes the maximum and the second call's 7 the current value,
  // so the two gauges are seen apart.
  server.latency = 1000000;  // above anything another test reports
  const int64_t success = TransferSuccessNum.load();
  const std::vector<metrics::MetricValue> values = Values(3);
  ASSERT_TRUE(Update(values, 0).ok());
  server.latency = 7;
  ASSERT_TRUE(Update(Values(2), 0).ok());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const telvanor3::TransferRequest& req = requests[0];
  EXPECT_EQ(req.ip(), "10.9.8.7");
  EXPECT_EQ(req.token(), kToken);
  // Each call gets a fresh UUID v4 session ID.
  EXPECT_TRUE(IsUuidV4(req.sessionid())) << req.sessionid();
  EXPECT_NE(req.sessionid(), requests[1].sessionid());
  ASSERT_EQ(req.metricvalues_size(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto& mv = req.metricvalues(i);
    EXPECT_EQ(metrics::MetricValue({mv.metric(), mv.endpoint(), mv.tags(), mv.value(),
                                    mv.timestamp(), mv.metrictype(), mv.frequency()}),
              values[i]);
  }
  // TransferSuccessNum grows by values sent, 3 + 2 = 5, not by calls.
  EXPECT_EQ(TransferSuccessNum.load(), success + 5);
  EXPECT_EQ(TransferCurrentLatency.load(), 7);
  EXPECT_EQ(TransferMaxLatency.load(), 1000000);
  // The request body is logged in a text form with capitalised field names, values in order.
  EXPECT_TRUE(Logged("[DEBUG][grpc][Update] request to transfer: " + server.addr() +
                     ",body: SessionId: \"" + req.sessionid() +
                     "\" Ip: \"10.9.8.7\" MetricValues { Metric: \"sys.host.test\" Endpoint: "
                     "\"10.9.8.7\" Tags: \"k=0\" Value: 0.5 Timestamp: 1700000000 MetricType: "
                     "\"gauge\" Frequency: 60 } MetricValues { "));
  // In the same request line the token shows only as asterisks.
  EXPECT_TRUE(Logged("Frequency: 60 } Token: \"******\"\n"));
  // The response is logged as JSON; this checks the second call's response with its session ID.
  EXPECT_TRUE(Logged("[DEBUG][grpc][Update] response from transfer: " + server.addr() +
                     ",body: {\"Total\":2,\"Invalid\":0,\"Latency\":7,\"Message\":\"ok\","
                     "\"SessionId\":\"" +
                     server.requests()[1].sessionid() + "\"}\n"));
}

TEST_F(TransferClientTest, NoServerAddress) {
  // With no fixed address and nothing registered, each entry point fails with its own message and
  // logs it; StringUpdate fails this way even for an empty list.
  absl::Status st = Update(Values(1), 0);
  EXPECT_EQ(st.message(), "get transfer addr from zk failed");
  EXPECT_EQ(UpdateGary(Values(1)).message(), "get UpdateGary addr from zk failed");
  EXPECT_EQ(StringUpdate({}).message(), "get transfer addr from zk failed");
  EXPECT_TRUE(Logged("[ERROR][grpc][Update] get transfer addr from zk failed:\n"));
  EXPECT_TRUE(Logged("[ERROR][grpc][UpdateGary] get transfer addr from zk failed:\n"));
  EXPECT_TRUE(Logged("[ERROR][grpc][StringUpdate] get transfer addr from zk failed:\n"));
}

TEST_F(TransferClientTest, FixedAddressServesTheMainPathOnly) {
  TestTransferServer fixed, registered, gray;
  // The fixed address overrides the registered instance for Update, StringUpdate and
  // ThirdPartUpload.
  config_->transfer.addr = fixed.addr();
  RegisterInstances(naming::kTransferNs, {registered.addr()});

  EXPECT_TRUE(Update(Values(1), 0).ok());
  StringMetricValue sv;
  sv.set_metric("m");
  sv.set_value("up");
  EXPECT_TRUE(StringUpdate({sv}).ok());
  EXPECT_TRUE(ThirdPartUpload(Pushed(1), 0).status.ok());
  EXPECT_EQ(fixed.calls(), 3u);
  EXPECT_EQ(registered.calls(), 0u);

  // UpdateGary and ThirdPartGaryUpload ignore the fixed address and need an instance under the
  // gray namespace.
  EXPECT_EQ(UpdateGary(Values(1)).message(), "get UpdateGary addr from zk failed");
  EXPECT_EQ(ThirdPartGaryUpload(Pushed(1), 0).status.message(),
            "get UpdateGary addr from zk failed");
  RegisterInstances(naming::kTransferGray, {gray.addr()});
  EXPECT_TRUE(UpdateGary(Values(2)).ok());
  EXPECT_TRUE(ThirdPartGaryUpload(Pushed(1), 0).status.ok());
  EXPECT_EQ(gray.calls(), 2u);
  EXPECT_EQ(fixed.calls(), 3u);
  ASSERT_EQ(gray.requests().size(), 2u);
  // UpdateGary sends the configured kToken; ThirdPartGaryUpload sends the token carried in the
  // pushed request.
  EXPECT_EQ(gray.requests()[0].token(), kToken);
  EXPECT_EQ(gray.requests()[1].token(), "5550001111");
  // Per-call connections are not pooled.
  EXPECT_EQ(GGrpcCache().GetConnNums(), (std::map<std::string, int64_t>{{fixed.addr(), 1}}));
}

TEST_F(TransferClientTest, GrayAndTextValuesAreSentEvenWhenEmpty) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  RegisterInstances(naming::kTransferGray, {server.addr()});
  // Unlike Update, these two call the server even for an empty list.
  EXPECT_TRUE(UpdateGary({}).ok());
  EXPECT_TRUE(StringUpdate({}).ok());
  EXPECT_EQ(server.calls(), 2u);
}

TEST_F(TransferClientTest, AllValuesInvalidIsSuccessForUpdateButNotForThirdPartUpload) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  server.invalid_all = true;
  const int64_t success = TransferSuccessNum.load();
  // Update treats a reply where every value is invalid as success and still counts all three.
  EXPECT_TRUE(Update(Values(3), 0).ok());
  EXPECT_EQ(TransferSuccessNum.load(), success + 3);

  // ThirdPartUpload turns the same reply into an error with RetCode 110109 and adds the 3 rejected
  // points to ThirdPartInvalidPoints.
  UploadOutcome out = ThirdPartUpload(Pushed(3), 0);
  EXPECT_EQ(out.status.message(), "points total:3,invalid num:3");
  EXPECT_EQ(ResultTableJson(out.table),
            "{\"Invalid\":3,\"Message\":\"points total:3,invalid num:3\",\"RetCode\":110109,"
            "\"SessionId\":\"s-1\",\"Total\":3,\"Valid\":0}");
  EXPECT_EQ(ThirdPartInvalidPoints.load(), 3);
}

TEST_F(TransferClientTest, ThirdPartUploadRetCodes) {
  TestTransferServer server;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    telvanor3::TransferRequest request;
    std::string want_error;  // "" for success
    std::string want_table;
  };
  const std::string addr = server.addr();
  // Cases share one server, so reset restores the address and the server's behaviour before each
  // case.
  auto reset = [&] {
    config_->transfer.addr = "";
    RegisterInstances(naming::kTransferNs, {addr});
    server.fail_code = grpc::StatusCode::OK;
    server.invalid = 0;
    server.invalid_all = false;
    server.total_override = -1;
  };
  // RetCodes by cause: 110104 no values, 110105 no address, 110106 connection, 110107 no token,
  // 110108 call failed, 110109 every value rejected; success carries neither RetCode nor Message.
  std::vector<Case> cases = {
      {"no values", [] {}, Pushed(0), "",
       R"({"Message":"empty point","RetCode":110104,"SessionId":"s-1","Total":0,"Valid":0})"},
      {"no address", [] { RegisterInstances(naming::kTransferNs, {}); }, Pushed(2),
       "get transfer addr from zk failed",
       R"({"Message":"get transfer addr from zk failed","RetCode":110105,"SessionId":"s-1","Total":2,"Valid":0})"},
      {"connection fails", [&] { config_->transfer.addr = "no such host"; }, Pushed(2),
       "invalid target address \"no such host\"",
       R"({"Message":"invalid target address \"no such host\"","RetCode":110106,"SessionId":"s-1","Total":2,"Valid":0})"},
      {"no token", [] {}, Pushed(2, ""), "Third part request token is empty",
       R"({"Message":"Third part request token is empty","RetCode":110107,"SessionId":"s-1","Total":2,"Valid":0})"},
      {"call fails", [&] { server.fail_code = grpc::StatusCode::UNAVAILABLE; }, Pushed(2),
       "test server refuses",
       R"({"Message":"test server refuses","RetCode":110108,"SessionId":"s-1","Total":2,"Valid":0})"},
      {"every value rejected", [&] { server.invalid_all = true; }, Pushed(2),
       "points total:2,invalid num:2",
       R"({"Invalid":2,"Message":"points total:2,invalid num:2","RetCode":110109,"SessionId":"s-1","Total":2,"Valid":0})"},
      {"all accepted", [] {}, Pushed(2), "", R"({"SessionId":"s-1","Total":2,"Valid":2})"},
      {"one of three rejected",
       [&] {
         // With only some values rejected the call succeeds; Message carries the server's total of
         // 30, while Total in the table is the 3 values sent.
         server.invalid = 1;
         server.total_override = 30;
       },
       Pushed(3), "",
       R"({"Invalid":1,"Message":"points total:30,invalid num:1","SessionId":"s-1","Total":3,"Valid":2})"},
  };
  for (Case& c : cases) {
    reset();
    c.arrange();
    UploadOutcome out = ThirdPartUpload(c.request, 0);
    EXPECT_EQ(out.status.message(), c.want_error) << c.name;
    EXPECT_EQ(out.status.ok(), c.want_error.empty()) << c.name;
    EXPECT_EQ(ResultTableJson(out.table), c.want_table) << c.name;
  }
  EXPECT_TRUE(Logged("[ERROR][grpc][ThirdPartUpdate] get transfer addr from zk failed:\n"));
  EXPECT_TRUE(
      Logged("[ERROR][grpc][ThirdPartUpdate] connection to transfer no such host failed: "));
  EXPECT_TRUE(Logged("[ERROR][grpc][ThirdPartUpdate] Third part request token is empty\n"));
  EXPECT_TRUE(Logged("[ERROR][grpc][ThirdPartUpdate] sender to transfer: " + addr +
                     " failed: test server refuses\n"));
}

TEST_F(TransferClientTest, ThirdPartGaryUploadTables) {
  TestTransferServer server;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    telvanor3::TransferRequest request;
    std::string want_error;
    std::string want_table;
  };
  const std::string addr = server.addr();
  auto reset = [&] {
    RegisterInstances(naming::kTransferGray, {addr});
    server.fail_code = grpc::StatusCode::OK;
    server.invalid = 0;
    server.invalid_all = false;
    server.total_override = -1;
  };
  // The gray table uses the key SessionID, carries Invalid in every case here and has no RetCode.
  std::vector<Case> cases = {
      {"no values", [] {}, Pushed(0), "", R"({"Invalid":0,"SessionID":"s-1","Total":0})"},
      {"no address", [] { RegisterInstances(naming::kTransferGray, {}); }, Pushed(2),
       "get UpdateGary addr from zk failed",
       R"({"Invalid":0,"Message":"get transfer addr from zk failed","SessionID":"s-1","Total":2})"},
      {"no token", [] {}, Pushed(2, ""), "Third part request token is empty",
       R"({"Invalid":0,"Message":"Third part request token is empty","SessionID":"s-1","Total":2})"},
      {"call fails", [&] { server.fail_code = grpc::StatusCode::UNAVAILABLE; }, Pushed(2),
       "test server refuses",
       R"({"Invalid":0,"Message":"test server refuses","SessionID":"s-1","Total":2})"},
      {"every value rejected",
       [&] {
         // Message takes the server's total of 9, while Total is the 2 values sent.
         server.invalid_all = true;
         server.total_override = 9;
       },
       Pushed(2), "points total:9,invalid num:2",
       R"({"Invalid":2,"Message":"points total:9,invalid num:2","SessionID":"s-1","Total":2})"},
      {"all accepted", [] {}, Pushed(2), "",
       R"({"Invalid":0,"SessionID":"s-1","Total":2,"Valid":2})"},
      {"one of three rejected", [&] { server.invalid = 1; }, Pushed(3), "",
       R"({"Invalid":1,"Message":"points total:3,invalid num:1","SessionID":"s-1","Total":3,"Valid":2})"},
  };
  for (Case& c : cases) {
    reset();
    c.arrange();
    UploadOutcome out = ThirdPartGaryUpload(c.request, 0);
    EXPECT_EQ(out.status.message(), c.want_error) << c.name;
    EXPECT_EQ(out.status.ok(), c.want_error.empty()) << c.name;
    EXPECT_EQ(ResultTableJson(out.table), c.want_table) << c.name;
  }
  EXPECT_TRUE(Logged("[ERROR][grpc][ThirdPartGaryUpload] get transfer addr from zk failed\n"));
  EXPECT_TRUE(Logged("[ERROR][grpc][ThirdPartGaryUpload] Third part request token is empty\n"));
  // The count is 1: only the partly rejected call added its invalid points here.
  EXPECT_EQ(ThirdPartGrayInvalidPoints.load(), 1);
}

TEST_F(TransferClientTest, ThirdPartUploadFillsIpAndSessionAndCounts) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  server.latency = 33;
  const int64_t success = ThirdPartSuccessNum.load();
  // An empty session ID is replaced by a fresh UUID in the request sent.
  UploadOutcome out = ThirdPartUpload(Pushed(4, "5550001111", ""), 0);
  ASSERT_TRUE(out.status.ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const telvanor3::TransferRequest& req = requests[0];
  EXPECT_EQ(req.ip(), "10.9.8.7");
  EXPECT_TRUE(IsUuidV4(req.sessionid())) << req.sessionid();
  EXPECT_EQ(req.token(), "5550001111");
  // The table keeps the session id as it arrived.
  EXPECT_EQ(std::get<std::string>(out.table.at("SessionId")), "");
  EXPECT_EQ(ThirdPartSuccessNum.load(), success + 4);
  EXPECT_EQ(ThirdPartCurrentLatency.load(), 33);
  // Only a lower bound, because an earlier call may have set a higher maximum.
  EXPECT_GE(ThirdPartMaxLatency.load(), 33);

  telvanor3::TransferRequest own_ip = Pushed(1);
  own_ip.set_ip("10.1.1.1");
  // An IP and session ID already set in the pushed request are sent unchanged.
  ASSERT_TRUE(ThirdPartUpload(own_ip, 0).status.ok());
  EXPECT_EQ(server.requests()[1].ip(), "10.1.1.1");
  EXPECT_EQ(server.requests()[1].sessionid(), "s-1");
}

TEST_F(TransferClientTest, RetryNumberSuppressesTheRequestLine) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  RegisterInstances(naming::kTransferGray, {server.addr()});
  // A non-zero retry number suppresses the request log line for all three calls, but each response
  // is still logged.
  ASSERT_TRUE(Update(Values(1), 1).ok());
  ASSERT_TRUE(ThirdPartUpload(Pushed(1), 2).status.ok());
  ASSERT_TRUE(ThirdPartGaryUpload(Pushed(1), 1).status.ok());
  const std::string log = LogText();
  EXPECT_EQ(log.find("request to transfer"), std::string::npos) << log;
  EXPECT_NE(log.find("[DEBUG][grpc][Update] response from transfer"), std::string::npos);
  // Third-party responses are logged at INFO, Update's at DEBUG.
  EXPECT_NE(log.find("[INFO][grpc][ThirdPartUpdate] response from transfer"), std::string::npos);
  EXPECT_NE(log.find("[INFO][grpc][ThirdPartGaryUpload] response from transfer"),
            std::string::npos);

  // Retry 0 logs the request line again.
  ASSERT_TRUE(ThirdPartGaryUpload(Pushed(1), 0).status.ok());
  EXPECT_TRUE(Logged("[INFO][grpc][ThirdPartGaryUpload] request to transfer: " + server.addr()));
}

TEST_F(TransferClientTest, TokenNeverAppearsInTheLog) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  RegisterInstances(naming::kTransferGray, {server.addr()});
  const std::string pushed_token = "5550001111";
  ASSERT_TRUE(Update(Values(2), 0).ok());
  ASSERT_TRUE(UpdateGary(Values(2)).ok());
  StringMetricValue sv;
  sv.set_metric("m");
  sv.set_value("text");
  ASSERT_TRUE(StringUpdate({sv}).ok());
  ASSERT_TRUE(ThirdPartUpload(Pushed(2, pushed_token), 0).status.ok());
  ASSERT_TRUE(ThirdPartGaryUpload(Pushed(2, pushed_token), 0).status.ok());
  // Failing calls must keep the tokens out of the log too.
  server.fail_code = grpc::StatusCode::INTERNAL;
  EXPECT_FALSE(Update(Values(2), 0).ok());
  EXPECT_FALSE(UpdateGary(Values(2)).ok());
  EXPECT_FALSE(ThirdPartUpload(Pushed(2, pushed_token), 0).status.ok());

  // The server got the real tokens ...
  for (const auto& req : server.requests()) {
    EXPECT_TRUE(req.token() == kToken || req.token() == pushed_token) << req.token();
  }
  // ... and the log shows none of them.
  const std::string log = LogText();
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  EXPECT_EQ(log.find(pushed_token), std::string::npos) << log;
  EXPECT_NE(log.find("Token: \"******\""), std::string::npos) << log;
  // UpdateGary logs its request at INFO.
  EXPECT_NE(log.find("[INFO][grpc][UpdateGary] request to transfer: " + server.addr()),
            std::string::npos);
}

TEST_F(TransferClientTest, StringUpdateLogsLowerCaseJson) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  StringMetricValue sv;
  sv.set_metric("app.state");
  sv.set_endpoint("10.9.8.7");
  sv.set_value("running");
  sv.set_timestamp(1700000000);
  ASSERT_TRUE(StringUpdate({sv}).ok());
  const auto requests = server.string_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.token(), kToken);
  EXPECT_EQ(req.metricvalues(0).value(), "running");
  // StringUpdate logs its body as JSON with lowercase keys, and the empty tags member is written
  // out.
  EXPECT_TRUE(Logged("[INFO][grpc][StringUpdate] request to transfer: " + server.addr() +
                     ",body: {\"sessionid\":\"" + req.sessionid() +
                     "\",\"ip\":\"10.9.8.7\",\"metricvalues\":[{\"metric\":\"app.state\","
                     "\"endpoint\":\"10.9.8.7\",\"tags\":\"\",\"value\":\"running\","
                     "\"timestamp\":1700000000}]}\n"));
  EXPECT_TRUE(Logged("[INFO][grpc][StringUpdate] response from transfer: " + server.addr()));
}

TEST_F(TransferClientTest, NonPositiveTimeoutFailsAtOnce) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  RegisterInstances(naming::kTransferGray, {server.addr()});
  // A timeout of 0 or below means the deadline has already passed: each call fails with
  // DeadlineExceeded and no request reaches the server.
  for (int64_t timeout : {0, -5}) {
    config_->transfer.timeout = timeout;
    EXPECT_EQ(Update(Values(1), 0).code(), absl::StatusCode::kDeadlineExceeded);
    EXPECT_EQ(UpdateGary(Values(1)).code(), absl::StatusCode::kDeadlineExceeded);
    EXPECT_EQ(StringUpdate({}).code(), absl::StatusCode::kDeadlineExceeded);
    UploadOutcome out = ThirdPartUpload(Pushed(1), 0);
    EXPECT_EQ(out.status.code(), absl::StatusCode::kDeadlineExceeded);
    // ThirdPartUpload maps the expired deadline to the call-failed RetCode.
    EXPECT_EQ(std::get<int64_t>(out.table.at("RetCode")), kRetCallFailed);
  }
  EXPECT_EQ(server.calls(), 0u);
  EXPECT_TRUE(Logged("[ERROR][grpc][Update] sender to transfer: " + server.addr() +
                     " failed: Deadline Exceeded\n"));
}

TEST_F(TransferClientTest, DeadlineBoundsASlowServer) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  // A timeout of 1 is shorter than the server's 5000 ms delay.
  config_->transfer.timeout = 1;
  server.delay_ms = 5000;
  absl::Status st = Update(Values(1), 0);
  EXPECT_EQ(st.code(), absl::StatusCode::kDeadlineExceeded);
  // The call ended at its deadline, before the server's answer: the server saw it
  // abandoned.
  EXPECT_TRUE(
      test::WaitUntil([&] { return server.abandoned.load() == 1; }, std::chrono::seconds(10)));
}

TEST_F(TransferClientTest, InstalledSenderDeliversThroughTheClient) {
  TestTransferServer server;
  RegisterInstances(naming::kTransferNs, {server.addr()});
  RegisterInstances(naming::kTransferGray, {server.addr()});
  // InstallTransferClient makes the global sender deliver through this client; after
  // SetTransferSender(nullptr), GetTransferSender still returns a sender, but its Update fails.
  InstallTransferClient();
  EXPECT_TRUE(GetTransferSender().Update(Values(2), 0).ok());
  EXPECT_TRUE(GetTransferSender().UpdateGary(Values(1)).ok());
  SetTransferSender(nullptr);
  EXPECT_EQ(server.calls(), 2u);
  EXPECT_FALSE(GetTransferSender().Update(Values(2), 0).ok());
}

}  // namespace
}  // namespace delivery
