#include "collect/upload_mode.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/config.h"
#include "support/loopback_http.h"

namespace collect {
namespace {

// Answers /api/update like the agent would: 200 "success" for a list, 400 with a
// reason otherwise. Records each body.
class FakeAgent {
 public:
  int port() const { return http_.port(); }

  std::atomic<int> posts{0};
  std::string last_type, last_body;  // read after the request ended

 private:
  test::LoopbackHttp http_{[this](httplib::Server& server) {
    server.Post("/api/update", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts;
      last_type = req.get_header_value("Content-Type");
      last_body = req.body;
      if (!req.body.empty() && req.body[0] == '[') {
        res.set_content("success", "text/plain; charset=utf-8");
      } else {
        res.status = 400;
        res.set_content("value type is not float64 or string", "text/plain; charset=utf-8");
      }
    });
  }};
};

const std::string kList = R"([{"Metric":"a.b","Endpoint":"h","Value":1,"Timestamp":1}])";

TEST(UploadModeTest, AnswersOfTheAgent) {
  FakeAgent agent;
  UploadResult ok = UploadTo(kList, agent.port());
  EXPECT_EQ(ok.line, "success\n");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(agent.last_body, kList);
  EXPECT_EQ(agent.last_type, "application/json");

  const std::string object = R"({"Metric":"a.b","Endpoint":"h","Value":1,"Timestamp":1})";
  UploadResult refused = UploadTo(object, agent.port());
  EXPECT_EQ(refused.line, "error: value type is not float64 or string\n");
  EXPECT_EQ(refused.status, 1);
}

TEST(UploadModeTest, ShortBodyIsRefusedWithoutPosting) {
  FakeAgent agent;
  const std::string body31(31, 'x');
  UploadResult r = UploadTo(body31, agent.port());
  EXPECT_EQ(r.line, "invalid input " + body31 + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(agent.posts, 0);
  // 32 bytes are posted.
  EXPECT_EQ(UploadTo(std::string(32, 'x'), agent.port()).status, 1);
  EXPECT_EQ(agent.posts, 1);
}

TEST(UploadModeTest, NothingListening) {
  const int port = test::LoopbackHttp::ClosedPort();
  UploadResult r = UploadTo(kList, port);
  EXPECT_EQ(r.line, "error: Post \"http://127.0.0.1:" + std::to_string(port) +
                        "/api/update\": could not establish connection\n");
  EXPECT_EQ(r.status, 1);
}

// Update ends the process: it runs in a child (a death test), whose standard output
// is sent to its standard error so the expectation can match its last line.
TEST(UploadModeDeathTest, UpdateExitsWithTheStatusAndPrintsOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeAgent agent;  // in the child too: the test body runs again there
  auto config = std::make_shared<core::GlobalConfig>();
  config->http.listen_port = agent.port();
  core::SetConfig(config);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Update(kList);
      },
      ::testing::ExitedWithCode(0), "success\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Update("short");
      },
      ::testing::ExitedWithCode(1), "invalid input short\n$");
  core::SetConfig(std::make_shared<core::GlobalConfig>());
}

}  // namespace
}  // namespace collect
