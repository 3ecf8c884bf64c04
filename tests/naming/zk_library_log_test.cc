// The ZooKeeper library's own lines: split by level, and sent to the agent log.
#include "naming/zk_library_log.h"

#include <gtest/gtest.h>

#include <chrono>

#include "naming/zk_client.h"
#include "support/log_capture.h"
#include "support/test_clock.h"
#include "support/wait.h"
#include "support/zk_server.h"

namespace naming {
namespace {

TEST(ZkLibraryLineTest, SplitsLevelAndMessage) {
  struct Case {
    const char* line;
    std::optional<core::Level> level;  // nothing: dropped
    const char* text;
  };
  const Case cases[] = {
      {"2026-12-16 19:50:00,123:4242(0x7f1c2b7fe6c0):ZOO_INFO@log_env@1250: Client "
       "environment:zookeeper.version=zookeeper C client 3.8.0",
       core::Level::kDebug, "Client environment:zookeeper.version=zookeeper C client 3.8.0"},
      {"2026-12-16 19:50:00,123:4242(0x7f1c2b7fe6c0):ZOO_WARN@zookeeper_interest@1700: "
       "Delaying connection after exhaustively trying all servers [127.0.0.1:2181]\n",
       core::Level::kWarn,
       "Delaying connection after exhaustively trying all servers [127.0.0.1:2181]"},
      {"2026-12-16 19:50:00,123:4242(0x7f1c2b7fe6c0):ZOO_ERROR@handle_socket_error_msg@2230: "
       "Socket [127.0.0.1:2181] zk retcode=-4, errno=111(Connection refused)",
       core::Level::kError, "Socket [127.0.0.1:2181] zk retcode=-4, errno=111(Connection refused)"},
      {"2026-12-16 19:50:00,123:4242(0x7f1c2b7fe6c0):ZOO_DEBUG@zookeeper_process@3000: got ping",
       std::nullopt, ""},
      // Another layout is kept whole, as a warning.
      {"something else entirely", core::Level::kWarn, "something else entirely"},
      // A level marker without the "@line: " part keeps the rest as it is.
      {"x:ZOO_ERROR@broken", core::Level::kError, "broken"},
  };
  for (const Case& c : cases) {
    std::optional<ZkLibraryLine> got = ParseZkLibraryLine(c.line);
    ASSERT_EQ(got.has_value(), c.level.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->level, *c.level) << c.line;
    EXPECT_EQ(got->text, c.text) << c.line;
  }
}

// A real connect: the library's INFO lines reach the agent log at DEBUG.
TEST(ZkLibraryLineTest, ConnectLinesReachTheAgentLog) {
  test::TestClock clock(test::TestClock::Mode::kInstant);
  auto server = test::SharedZkServer();
  ASSERT_TRUE(server.ok()) << server.status();
  test::LogCapture capture;
  auto client = ZkClient::Connect({(*server)->connect_string()}, std::chrono::seconds(3));
  ASSERT_TRUE(client.ok()) << client.status();
  EXPECT_TRUE(test::WaitUntil(
      [&] { return capture.Count("[DEBUG][zk][library] Client environment:") > 0; },
      std::chrono::seconds(10)))
      << capture.Text();
  EXPECT_EQ(capture.Count("ZOO_INFO"), 0u);
}

}  // namespace
}  // namespace naming
