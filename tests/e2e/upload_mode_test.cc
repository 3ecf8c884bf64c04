// The upload mode of the built agent: `agent -c cfg -u -d '<json>'` posts to the
// local API, prints one line and exits, and never starts the daemon.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/agent_env.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/loopback_http.h"
#include "support/wait.h"

namespace {

using std::chrono::seconds;

// The agent binary built in the test binary directory; each test runs it as a child process.
const std::string kAgent = test::BinaryDir() + "/agent";
// A one-element JSON list. LocalApi answers "success" only to this exact body, so any other
// payload, even one that differs only in whitespace, gets the refusal.
const std::string kList = R"([{"Metric":"a.b.c","Endpoint":"h","Value":1,"Timestamp":1}])";

// Stands in for a running agent's local API.
class LocalApi {
 public:
  int port() const { return http_.port(); }
  // Counts every POST to /api/update, so tests can check whether the agent posted at all.
  std::atomic<int> posts{0};

 private:
  // The handler captures this, so it updates the posts counter of the LocalApi that owns the
  // server.
  test::LoopbackHttp http_{[this](httplib::Server& server) {
    server.Post("/api/update", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts;
      if (req.body == kList) {
        res.set_content("success", "text/plain; charset=utf-8");
      } else {
        // A 400 whose body is the refusal text; the refusal test expects the agent to print
        // "error: " followed by this body and to exit with 1.
        res.status = 400;
        res.set_content("metric and endpoint is null", "text/plain; charset=utf-8");
      }
    });
  }};
};

class UploadModeTest : public ::testing::Test {
 protected:
  // Runs the agent in upload mode against `port`; gives its exit status.
  std::optional<int> Run(int port, const std::string& data) {
    core::GlobalConfig config = env_.BaseConfig();
    // Upload mode posts to the listen port in its own config, so pointing that port at the fake
    // API or at a running agent decides what answers.
    config.http.listen_port = port;
    const std::string path = env_.WriteConfig(config);
    // The process is kept in agent_ after Run returns, so tests can read its stdout afterwards.
    agent_ = std::make_unique<test::Process>(
        std::vector<std::string>{kAgent, "-c", path, "-u", "-d", data}, dir_.path());
    return agent_->Wait(std::chrono::milliseconds(seconds(10)));
  }
  // The daemon's start-up writes the agent log: upload mode never gets there.
  void ExpectNoDaemon() { EXPECT_EQ(env_.AgentLog(), ""); }

  test::TempDir dir_;
  test::AgentEnv env_{dir_};
  std::unique_ptr<test::Process> agent_;
};

TEST_F(UploadModeTest, SuccessPrintsSuccessAndExitsZero) {
  LocalApi api;
  EXPECT_EQ(Run(api.port(), kList), 0);
  EXPECT_EQ(agent_->Stdout(), "success\n");
  EXPECT_EQ(api.posts, 1);
  ExpectNoDaemon();
}

TEST_F(UploadModeTest, RefusalPrintsTheAnswerAndExitsOne) {
  LocalApi api;
  const std::string object = R"({"Metric":"a.b.c","Endpoint":"h","Value":1,"Timestamp":1})";
  // The same metric sent as a bare object rather than a list differs from kList, so the fake API
  // refuses it.
  EXPECT_EQ(Run(api.port(), object), 1);
  EXPECT_EQ(agent_->Stdout(), "error: metric and endpoint is null\n");
  ExpectNoDaemon();
}

TEST_F(UploadModeTest, NothingListeningExitsOneWithoutStartingTheDaemon) {
  // A port with no listener; the expected message repeats the full URL the agent tried to reach.
  const int port = test::LoopbackHttp::ClosedPort();
  EXPECT_EQ(Run(port, kList), 1);
  EXPECT_EQ(agent_->Stdout(), "error: Post \"http://127.0.0.1:" + std::to_string(port) +
                                  "/api/update\": could not establish connection\n");
  ExpectNoDaemon();
}

TEST_F(UploadModeTest, ShortBodyIsRefusedWithoutPosting) {
  LocalApi api;
  // A 31-byte body is refused by the agent itself: it prints "invalid input" with the body, exits
  // 1, and the post counter stays 0.
  EXPECT_EQ(Run(api.port(), std::string(31, '[')), 1);
  EXPECT_EQ(agent_->Stdout(), "invalid input " + std::string(31, '[') + "\n");
  EXPECT_EQ(api.posts, 0);
  ExpectNoDaemon();
}

// Against the built agent itself: the upload mode's value goes through the running
// agent's /api/update to the transfer server, and so does a value pushed over HTTP.
TEST_F(UploadModeTest, ARunningAgentForwardsWhatIsPushedToTheTransferServer) {
  // The sink stands for the transfer server; Received() later returns what reached it.
  ASSERT_TRUE(env_.StartSink().ok());
  const int port = test::LoopbackHttp::ClosedPort();
  core::GlobalConfig config = env_.BaseConfig();
  // HTTP is enabled on a free port, so the daemon's own /api/update is what the upload-mode run
  // posts to.
  config.http.enabled = true;
  config.http.listen_port = port;
  std::unique_ptr<test::Process> daemon = env_.StartAgent(env_.WriteConfig(config));
  // On a start-up timeout the agent log is printed to help find the cause.
  ASSERT_TRUE(daemon->WaitForStdout("[main] start agent success", std::chrono::seconds(30)))
      << env_.AgentLog();

  const std::string pushed =
      R"([{"Metric":"e2e.upload.mode","Endpoint":"pushed-host","Tags":"via=u","Value":7,)"
      R"("Timestamp":1700000000}])";
  EXPECT_EQ(Run(port, pushed), 0);
  EXPECT_EQ(agent_->Stdout(), "success\n");

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/api/update",
                         R"([{"Metric":"e2e.http.push","Endpoint":"pushed-host","Value":2.5,)"
                         R"("Timestamp":1700000001}])",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "success");

  // The flags use |=, so a value seen in one poll stays counted in later polls, and WaitUntil
  // stops once both have arrived.
  bool via_u = false, via_http = false;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        for (const metrics::MetricValue& mv : env_.Received()) {
          via_u |= mv.Metric == "e2e.upload.mode" && mv.Endpoint == "pushed-host" &&
                   mv.Tags == "via=u" && mv.Value == 7 && mv.Timestamp == 1700000000;
          via_http |= mv.Metric == "e2e.http.push" && mv.Value == 2.5;
        }
        return via_u && via_http;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(via_u);
  EXPECT_TRUE(via_http);
  // SIGTERM has to make the daemon exit cleanly with status 0 within 15 seconds.
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(std::chrono::milliseconds(seconds(15))), 0);
  env_.StopSink();
}

}  // namespace
