/*
 * Drives /api/update and /api/upload on a loopback server built from the main engine's route
 * table, over the push fixture's transfer server and optional gray server. Each table case posts
 * one body and checks status, exact body and content type. It also measures how many requests the
 * fakes received or how much ThirdPartFailedNum grew, by difference, since both persist across
 * cases. /api/update answers plain text and sends numbers and texts to separate calls. /api/upload
 * answers JSON with a session id and value count and checks every value before forwarding.
 */
#include "api/push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/push_counters.h"
#include "api/push_fixture.h"
#include "api/route_table.h"

namespace api {
namespace {

// Answer for any body that does not decode as a list of all-numeric or all-text values, including
// empty and malformed ones.
constexpr char kNotFloat[] = "value type is not float64 or string";
// Answer for a list whose Values mix numbers and texts, in either order.
constexpr char kNotUnique[] = "value type is not unique,valid is float64 or string";
// Answer for a value lacking its metric or endpoint, including a null element.
constexpr char kNullMetric[] = "metric and endpoint is null";

class PushTest : public PushFixture {
 protected:
  // The table is cleared before AddPushRoutes so AddedRoutes holds only these two routes.
  void SetUp() override {
    PushFixture::SetUp();
    ClearAddedRoutesForTest();
    AddPushRoutes();
    server_ = ServeRoutes(Engine::kMain);
  }
  void TearDown() override {
    server_.reset();
    ClearAddedRoutesForTest();
    PushFixture::TearDown();
  }

  std::unique_ptr<test::LoopbackHttp> server_;
};

// Routes keep their registration order, and none are added to the bare-metal engine.
TEST_F(PushTest, AddsBothRoutesToTheMainEngine) {
  std::vector<Route> routes = AddedRoutes(Engine::kMain);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].method + " " + routes[0].path, "POST /api/update");
  EXPECT_EQ(routes[1].method + " " + routes[1].path, "POST /api/upload");
  EXPECT_TRUE(AddedRoutes(Engine::kBareMetal).empty());
}

// One /api/update request with its expected status, text answer and the calls it must cause.
struct UpdateCase {
  const char* name;
  std::string body;
  int status;
  std::string answer;
  size_t numeric_calls;  // requests reaching the main server's Update
  size_t text_calls;     // requests reaching its StringUpdate
};

TEST_F(PushTest, UpdateAnswersEveryCase) {
  // Decoding is checked first, then type mixing, then each value's metric and endpoint. A text
  // Value followed by a syntax error still gets kNotFloat. An empty list or null body succeeds
  // without any send, and content after the list is ignored.
  const std::vector<UpdateCase> cases = {
      {"empty body", "", 400, kNotFloat, 0, 0},
      {"white space only", "  \n", 400, kNotFloat, 0, 0},
      {"object, not a list", R"({"Metric":"m"})", 400, kNotFloat, 0, 0},
      {"malformed", R"([{"Metric":"m")", 400, kNotFloat, 0, 0},
      {"wrong type elsewhere", R"([{"Metric":1,"Endpoint":"e","Value":1}])", 400, kNotFloat, 0, 0},
      {"fraction for an integer", R"([{"Metric":"m","Endpoint":"e","Value":1,"Timestamp":1.5}])",
       400, kNotFloat, 0, 0},
      {"boolean value", R"([{"Metric":"m","Endpoint":"e","Value":true}])", 400, kNotFloat, 0, 0},
      {"text value before a syntax error", R"([{"Metric":"m","Endpoint":"e","Value":"x"},{)", 400,
       kNotFloat, 0, 0},
      {"number then text", R"([{"Metric":"m","Endpoint":"e","Value":1},
                               {"Metric":"m","Endpoint":"e","Value":"up"}])",
       400, kNotUnique, 0, 0},
      {"text then number", R"([{"Metric":"m","Endpoint":"e","Value":"up"},
                               {"Metric":"m","Endpoint":"e","Value":1}])",
       400, kNotUnique, 0, 0},
      {"no endpoint", R"([{"Metric":"m","Value":1}])", 400, kNullMetric, 0, 0},
      {"second value without metric", R"([{"Metric":"m","Endpoint":"e","Value":1},
                                          {"Endpoint":"e","Value":2}])",
       400, kNullMetric, 0, 0},
      {"null element", R"([null])", 400, kNullMetric, 0, 0},
      {"text without endpoint", R"([{"Metric":"m","Value":"up"}])", 400, kNullMetric, 0, 0},
      {"one number", R"([{"Metric":"m","Endpoint":"e","Value":1}])", 200, "success", 1, 0},
      {"lower-case keys, text value", R"([{"metric":"m","endpoint":"e","value":"up"}])", 200,
       "success", 0, 1},
      {"trailing content ignored", R"([{"Metric":"m","Endpoint":"e","Value":1}] [1,{")", 200,
       "success", 1, 0},
      {"empty list sends nothing", "[]", 200, "success", 0, 0},
      {"null body sends nothing", "null", 200, "success", 0, 0},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counts are read before each post, so a case's calls are the difference.
    const size_t numeric_before = transfer_.requests().size();
    const size_t text_before = transfer_.string_requests().size();
    test::LoopbackHttp::Answer a = server_->Post("/api/update", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.type, "text/plain; charset=utf-8");
    EXPECT_EQ(transfer_.requests().size() - numeric_before, c.numeric_calls);
    EXPECT_EQ(transfer_.string_requests().size() - text_before, c.text_calls);
  }
}

// Only the decoding and mixing refusals are logged, and the decoding line says int64 where the
// answer says float64. The missing-endpoint refusal leaves no line.
TEST_F(PushTest, UpdateLogsOnlyTheDecodingRefusals) {
  server_->Post("/api/update", "{}");
  server_->Post("/api/update", R"([{"Metric":"m","Endpoint":"e","Value":1},{"Metric":"m","Endpoint":"e","Value":"x"}])");
  server_->Post("/api/update", R"([{"Metric":"m","Value":1}])");
  const std::string log = LogText();
  EXPECT_NE(log.find("[ERROR][http][Update] value type is not int64 or string {}\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[ERROR][http][Update] value type is not unique [{"), std::string::npos);
  EXPECT_EQ(log.find("metric and endpoint"), std::string::npos);
}

// Fields pass on as pushed: the fractional value unchanged, and the second value's absent
// timestamp, type and frequency stay zero or empty.
TEST_F(PushTest, UpdateForwardsValuesExactlyAsPushed) {
  auto a = server_->Post("/api/update", R"([
      {"Metric":"app.qps","Endpoint":"h1","Tags":"a=b","Value":12.345,"Timestamp":1700000000,
       "MetricType":"counter","Frequency":30},
      {"Metric":"app.up","Endpoint":"h2","Value":1}])");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(transfer_.requests().size(), 1u);
  const telvanor3::TransferRequest r = transfer_.requests()[0];
  ASSERT_EQ(r.metricvalues_size(), 2);
  const auto& v = r.metricvalues(0);
  EXPECT_EQ(v.metric(), "app.qps");
  EXPECT_EQ(v.endpoint(), "h1");
  EXPECT_EQ(v.tags(), "a=b");
  EXPECT_EQ(v.value(), 12.345);  // not rounded
  EXPECT_EQ(v.timestamp(), 1700000000);
  EXPECT_EQ(v.metrictype(), "counter");
  EXPECT_EQ(v.frequency(), 30);
  // Nothing is filled in for the second value.
  const auto& w = r.metricvalues(1);
  EXPECT_EQ(w.timestamp(), 0);
  EXPECT_EQ(w.metrictype(), "");
  EXPECT_EQ(w.frequency(), 0);
  EXPECT_EQ(gray_.calls(), 0u);
}

// Text values go only to the main service's string call, even with gray enabled.
TEST_F(PushTest, UpdateForwardsTextValuesToTheMainServiceOnly) {
  EnableGray();
  auto a = server_->Post("/api/update",
                         R"([{"metric":"svc.state","endpoint":"h","tags":"k=v","value":"up","timestamp":7}])");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(transfer_.string_requests().size(), 1u);
  const telvanor3::TransferStringRequest r = transfer_.string_requests()[0];
  ASSERT_EQ(r.metricvalues_size(), 1);
  const auto& v = r.metricvalues(0);
  EXPECT_EQ(v.metric(), "svc.state");
  EXPECT_EQ(v.endpoint(), "h");
  EXPECT_EQ(v.tags(), "k=v");
  EXPECT_EQ(v.value(), "up");
  EXPECT_EQ(v.timestamp(), 7);
  EXPECT_EQ(gray_.calls(), 0u);
}

// Gray is sent after the main service. A gray failure still turns the answer into a 400, and a
// main failure answers 400 without calling gray.
TEST_F(PushTest, UpdateSendsToGrayAfterTheMainService) {
  EnableGray();
  const std::string body = R"([{"Metric":"m","Endpoint":"e","Value":1}])";
  EXPECT_EQ(server_->Post("/api/update", body).status, 200);
  EXPECT_EQ(transfer_.requests().size(), 1u);
  EXPECT_EQ(gray_.requests().size(), 1u);

  // A gray failure is answered although the main service has the values.
  gray_.fail_code = grpc::StatusCode::UNAVAILABLE;
  auto a = server_->Post("/api/update", body);
  EXPECT_EQ(a.status, 400);
  EXPECT_FALSE(a.body.empty());
  EXPECT_NE(a.body, "success");
  EXPECT_EQ(transfer_.requests().size(), 2u);

  // A main failure stops before the gray service.
  gray_.fail_code = grpc::StatusCode::OK;
  transfer_.fail_code = grpc::StatusCode::UNAVAILABLE;
  // Gray's call count before the post, to show the main failure added none.
  const size_t gray_calls = gray_.calls();
  a = server_->Post("/api/update", body);
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body, "success");
  EXPECT_EQ(gray_.calls(), gray_calls);
}

// With no transfer instance registered, the send error becomes the 400 answer.
TEST_F(PushTest, UpdateAnswersTheSendErrorWhenNoServerIsKnown) {
  delivery::RegisterInstances(naming::kTransferNs, {});
  auto a = server_->Post("/api/update", R"([{"Metric":"m","Endpoint":"e","Value":1}])");
  EXPECT_EQ(a.status, 400);
  EXPECT_FALSE(a.body.empty());
  EXPECT_NE(a.body, "success");
}

// ---- /api/upload

std::string UploadBody(const std::string& values, const std::string& extra = R"("Token":"tk")") {
  // Builds an upload in session s1; `extra` replaces the Token pair, so passing "Ip":"" gives a
  // body without a token. Example: UploadBody("") is
  // {"SessionId":"s1","Token":"tk","MetricValues":[]}.
  return R"({"SessionId":"s1",)" + extra + R"(,"MetricValues":[)" + values + "]}";
}
// Builds one value with Value 1; `more` replaces the timestamp pair so a case can drop or change
// Timestamp or add Tags. Example: Value("cpu") is
// {"Metric":"cpu","Endpoint":"h1","Value":1,"Timestamp":100}.
std::string Value(const std::string& metric, const std::string& endpoint = "h1",
                  const std::string& more = R"("Timestamp":100)") {
  return R"({"Metric":")" + metric + R"(","Endpoint":")" + endpoint + R"(","Value":1,)" + more + "}";
}

// One /api/upload request with its expected status, exact JSON answer and counter growth.
struct UploadCase {
  const char* name;
  std::string body;
  int status;
  std::string answer;
  int64_t failures;  // added to ThirdPartFailedNum
};

TEST_F(PushTest, UploadAnswersEveryRefusalAndAcceptance) {
  // Refusal answer in session s1, where `total` is the number of values in the body.
  auto refused = [](int64_t code, const std::string& message, int total) {
    return R"({"Message":")" + message + R"(","RetCode":)" + std::to_string(code) +
           R"(,"SessionId":"s1","Total":)" + std::to_string(total) + "}";
  };
  const std::string ok1 = R"({"Message":"ok","RetCode":0,"SessionId":"s1","Total":1})";
  const std::string bad_format = R"({"Message":"Invalid data Format","RetCode":110102})";
  const std::string bad_metric = refused(110111, "metric invalid", 1);
  const std::string bad_tags = refused(110113, "tags invalid, not in a=b format", 1);
  // Per value, an empty metric or endpoint is refused first, then a | or line feed in the
  // endpoint, then the metric name, then the timestamp, then the tags. Names need three or more
  // lower-case runs joined by dots or underscores with none empty. Tags k=, =b, ab and a:1=b are
  // refused, while k=v, a=b,c and a==b pass. Every refusal counts one failure.
  const std::vector<UploadCase> cases = {
      {"empty body", "", 400, bad_format, 1},
      {"a list", "[]", 400, bad_format, 1},
      {"two JSON values", "{} {}", 400, bad_format, 1},
      {"wrong type", R"({"MetricValues":[{"Timestamp":"x"}]})", 400, bad_format, 1},
      {"empty metric", UploadBody(Value("")), 400, refused(110103, "metric or endpoint is null", 1), 1},
      {"null value", UploadBody("null"), 400, refused(110103, "metric or endpoint is null", 1), 1},
      {"empty endpoint before bad metric", UploadBody(Value("BAD", "")), 400,
       refused(110103, "metric or endpoint is null", 1), 1},
      {"bar in endpoint", UploadBody(Value("a.b.c", "host|1")), 400,
       refused(110110, "Endpoint contains invalid character, /n or |", 1), 1},
      {"line feed in endpoint", UploadBody(Value("a.b.c", "host\\n1")), 400,
       refused(110110, "Endpoint contains invalid character, /n or |", 1), 1},
      {"two runs only", UploadBody(Value("cpu_usage")), 400, bad_metric, 1},
      {"upper case", UploadBody(Value("Sys.cpu.usage")), 400, bad_metric, 1},
      {"double dot", UploadBody(Value("sys..usage")), 400, bad_metric, 1},
      {"bad metric before bad timestamp", UploadBody(Value("cpu", "h", R"("Timestamp":0)")), 400,
       bad_metric, 1},
      {"no timestamp", UploadBody(Value("a.b.c", "h", R"("Tags":"")")), 400,
       refused(110112, "timestamp invalid, less than or equal zero", 1), 1},
      {"negative timestamp", UploadBody(Value("a.b.c", "h", R"("Timestamp":-5)")), 400,
       refused(110112, "timestamp invalid, less than or equal zero", 1), 1},
      {"tags k=", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"k=")")), 400, bad_tags, 1},
      {"tags =b", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"=b")")), 400, bad_tags, 1},
      {"tags ab", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"ab")")), 400, bad_tags, 1},
      {"tags a:1=b", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"a:1=b")")), 400,
       bad_tags, 1},
      {"second value refused", UploadBody(Value("a.b.c") + "," + Value("a_b")), 400,
       refused(110111, "metric invalid", 2), 1},
      {"dotted name", UploadBody(Value("sys.cpu.usage")), 200, ok1, 0},
      {"underscored name", UploadBody(Value("a_b_c")), 200, ok1, 0},
      {"tags k=v", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"k=v")")), 200, ok1, 0},
      {"tags a=b,c", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"a=b,c")")), 200, ok1, 0},
      {"tags a==b", UploadBody(Value("a.b.c", "h", R"("Timestamp":1,"Tags":"a==b")")), 200, ok1, 0},
      {"lower-case keys", R"({"sessionid":"s1","token":"tk","metricvalues":[{"metric":"a.b.c","endpoint":"h","timestamp":3}]})",
       200, ok1, 0},
      {"no values", UploadBody(""), 200, R"({"Message":"ok","RetCode":0,"SessionId":"s1","Total":0})",
       0},
      {"null body", "null", 200, R"({"Message":"ok","RetCode":0,"SessionId":"","Total":0})", 0},
      {"no token", UploadBody(Value("a.b.c"), R"("Ip":"")"), 400,
       R"({"Message":"Third part request token is empty","RetCode":110107,"SessionId":"s1","Total":1,"Valid":0})",
       1},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter persists across cases, so each case checks only its own increase.
    const int64_t failed_before = ThirdPartFailedNum.load();
    test::LoopbackHttp::Answer a = server_->Post("/api/upload", c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.type, "application/json; charset=utf-8");
    EXPECT_EQ(ThirdPartFailedNum.load() - failed_before, c.failures);
  }
}

// The pushed token is forwarded. An empty Ip becomes the agent's configured ip and an empty
// SessionId a fresh one, though the answer echoes the empty received one.
TEST_F(PushTest, UploadForwardsTheRequestWithItsOwnToken) {
  auto a = server_->Post("/api/upload",
                         R"({"Token":"pushed-token","MetricValues":[{"Metric":"a.b.c","Endpoint":"h",
                             "Value":2.5,"Timestamp":9,"Tags":"k=v","MetricType":"gauge","Frequency":10}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"Message":"ok","RetCode":0,"SessionId":"","Total":1})");
  ASSERT_EQ(transfer_.requests().size(), 1u);
  const telvanor3::TransferRequest r = transfer_.requests()[0];
  EXPECT_EQ(r.token(), "pushed-token");
  EXPECT_EQ(r.ip(), "10.9.8.7");        // empty Ip: the agent's
  EXPECT_FALSE(r.sessionid().empty());  // empty SessionId: a fresh one
  ASSERT_EQ(r.metricvalues_size(), 1);
  EXPECT_EQ(r.metricvalues(0).value(), 2.5);
  EXPECT_EQ(r.metricvalues(0).frequency(), 10);
  EXPECT_EQ(gray_.calls(), 0u);
}

// invalid_all makes the transfer server refuse every point, answered as 110109 with the totals in
// the message. invalid = 1 refuses one of two points and is still ok. No registered instance gives
// 110105 and counts one failure.
TEST_F(PushTest, UploadAnswersTheForwardingsOwnRefusals) {
  const std::string body = UploadBody(Value("a.b.c"));
  transfer_.invalid_all = true;
  auto a = server_->Post("/api/upload", body);
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find(R"("RetCode":110109)"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("Message":"points total:1,invalid num:1")"), std::string::npos);

  // Some values refused: still "ok", the count is not shown.
  transfer_.invalid_all = false;
  transfer_.invalid = 1;
  auto two = server_->Post("/api/upload", UploadBody(Value("a.b.c") + "," + Value("a.b.d")));
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, R"({"Message":"ok","RetCode":0,"SessionId":"s1","Total":2})");

  delivery::RegisterInstances(naming::kTransferNs, {});
  const int64_t failed_before = ThirdPartFailedNum.load();
  a = server_->Post("/api/upload", body);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body,
            R"({"Message":"get transfer addr from zk failed","RetCode":110105,"SessionId":"s1","Total":1,"Valid":0})");
  EXPECT_EQ(ThirdPartFailedNum.load() - failed_before, 1);
}

// Gray receives the same token after the main service. A gray failure answers 400 with gray's own
// table and counts in ThirdPartGrayFailedNum only, while main still got the request.
TEST_F(PushTest, UploadSendsToGrayAndCountsItsFailures) {
  EnableGray();
  const std::string body = UploadBody(Value("a.b.c"));
  EXPECT_EQ(server_->Post("/api/upload", body).status, 200);
  EXPECT_EQ(transfer_.requests().size(), 1u);
  ASSERT_EQ(gray_.requests().size(), 1u);
  EXPECT_EQ(gray_.requests()[0].token(), "tk");

  gray_.fail_code = grpc::StatusCode::UNAVAILABLE;
  const int64_t gray_before = ThirdPartGrayFailedNum.load();
  const int64_t failed_before = ThirdPartFailedNum.load();
  auto a = server_->Post("/api/upload", body);
  EXPECT_EQ(a.status, 400);
  // The gray forwarding's own table: its session key is spelled "SessionID".
  EXPECT_NE(a.body.find(R"("SessionID":"s1")"), std::string::npos) << a.body;
  EXPECT_EQ(ThirdPartGrayFailedNum.load() - gray_before, 1);
  EXPECT_EQ(ThirdPartFailedNum.load() - failed_before, 0);
  EXPECT_EQ(transfer_.requests().size(), 2u);
}

// Only the decoding refusal is logged, with the decoder's error text; the metric refusal is
// answered without a log line.
TEST_F(PushTest, UploadLogsOnlyTheDecodingRefusal) {
  server_->Post("/api/upload", "[]");
  server_->Post("/api/upload", UploadBody(Value("cpu")));
  const std::string log = LogText();
  EXPECT_NE(log.find("[ERROR][http][Upload] Invalid data Format: json: cannot unmarshal array "
                     "into value of type object"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("metric invalid"), std::string::npos);
}

}  // namespace
}  // namespace api
