// The session layer's connect: initZkConn and GetZkInstance against servers that
// cannot take the client. Each test installs its own clock, so the 1 s pauses of
// initZkConn take no time and can be counted.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "naming/zk_conn.h"
#include "support/log_capture.h"
#include "support/test_clock.h"
#include "support/zk_server.h"

namespace naming {
namespace {

using test::LogCapture;
using test::TestClock;
using ::testing::StartsWith;

// `n` pauses of initZkConn, one per Connecting event it waited past.
std::vector<core::Duration> ConnectingPauses(size_t n) {
  return std::vector<core::Duration>(n, std::chrono::seconds(1));
}

// A loopback listener whose accept queue is full, so further connection attempts
// hang until the dialler's time-out.
class HangingListener {
 public:
  HangingListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~HangingListener() {
    ::close(filler_fd_);
    ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
  uint16_t port_ = 0;
};

bool InPool(const std::string& connstr) {
  std::vector<std::string> keys = ZkConnPoolKeys();
  return std::find(keys.begin(), keys.end(), connstr) != keys.end();
}

TEST(ZkSessionTest, EmptyConnectionStringFailsAndCreatesNothing) {
  TestClock clock(TestClock::Mode::kInstant);
  LogCapture log;
  auto conn = GetZkInstance("");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().message(), "connection string is empty");
  EXPECT_EQ(log.Count("connect zk server failed:connection string is empty"), 1);
  EXPECT_FALSE(InPool(""));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ZkSessionTest, UnresolvableHostFailsTheWholeConnect) {
  auto zk = test::SharedZkServer();
  ASSERT_TRUE(zk.ok()) << zk.status();
  TestClock clock(TestClock::Mode::kInstant);
  LogCapture log;
  const std::string connstr = "nosuchhost.invalid:2181," + (*zk)->connect_string();
  auto conn = initZkConn(connstr);
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(std::string(conn.status().message()), StartsWith("lookup nosuchhost.invalid: "));
  EXPECT_EQ(log.Count("connect zk server[\"[nosuchhost.invalid:2181 " + (*zk)->connect_string() +
                      "]\"] failed:lookup nosuchhost.invalid: "),
            1);
  EXPECT_FALSE(InPool(connstr));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(ZkSessionTest, RefusingServersGiveUpBeforeTheTenConnectingEvents) {
  auto p1 = test::FreePort();
  auto p2 = test::FreePort();
  ASSERT_TRUE(p1.ok() && p2.ok());
  const std::string connstr =
      "127.0.0.1:" + std::to_string(*p1) + ",127.0.0.1:" + std::to_string(*p2);
  const std::string list =
      "[127.0.0.1:" + std::to_string(*p1) + " 127.0.0.1:" + std::to_string(*p2) + "]";
  TestClock clock(TestClock::Mode::kInstant);
  LogCapture log;
  auto conn = GetZkInstance(connstr);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().message(), "connect zk server[\"" + list + "\"] failed");
  EXPECT_EQ(log.Count("connect zk server:[\"" + list + "\"] failed:%!s(<nil>)"), 1);
  // One Connecting event per server, then the client gave up: the wait ended on
  // Disconnected after two pauses, long before the ten-event limit.
  EXPECT_EQ(clock.sleeps(), ConnectingPauses(2));
  EXPECT_FALSE(InPool(connstr));
}

TEST(ZkSessionTest, TenConnectingEventsEndTheWaitAndCloseTheClient) {
  HangingListener hang;
  std::string connstr;
  std::string list = "[";
  for (int i = 0; i < 11; ++i) {
    std::string entry = "127.0.0.1:" + std::to_string(hang.port());
    connstr += (i ? "," : "") + entry;
    list += (i ? " " : "") + entry;
  }
  list += "]";
  TestClock clock(TestClock::Mode::kInstant);
  LogCapture log;
  auto conn = initZkConn(connstr);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().message(), "connect zk server[\"" + list + "\"] timeout 10s");
  EXPECT_EQ(log.Count("connect zk server:[\"" + list + "\"] timeout 10s"), 1);
  // A pause after each of the first nine events; the tenth ends the wait.
  EXPECT_EQ(clock.sleeps(), ConnectingPauses(9));
  EXPECT_FALSE(InPool(connstr));
}

}  // namespace
}  // namespace naming
