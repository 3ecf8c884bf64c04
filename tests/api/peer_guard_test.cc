// The peer guard and the bare-metal listener seen from a non-loopback peer. The test
// re-executes itself inside a network namespace of its own (`unshare --net`, root
// only) where 10.11.12.13 and 192.168.101.1 are put on the namespace's lo, so no
// packet leaves this host's loopback of that namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "api/http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr char kInNamespace[] = "AGENT_HTTP_TEST_IN_NETNS";
constexpr char kOutside[] = "10.11.12.13";

// Sends one GET from a socket bound to `from` to to:port and gives the status line.
std::string StatusLine(const char* from, const char* to, int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, to, &remote.sin_addr);
  std::string answer;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, n);
    }
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// Runs inside the namespace: serves the listeners and asks them from both peers.
void CheckInsideNamespace() {
  ASSERT_EQ(std::system("ip link set lo up && ip addr add 10.11.12.13/32 dev lo && "
                        "ip addr add 192.168.101.1/32 dev lo"),
            0);
  api::HttpPlan plan;
  plan.ip = kOutside;
  plan.port = 19880;  // the namespace is ours: any port is free
  auto listeners = api::ServeHttp(plan);
  ASSERT_TRUE(listeners.ok()) << listeners.status();
  EXPECT_TRUE((*listeners)->bare_metal_serving());

  for (const char* path : {"/debug/zk?addr=x", "/debug/transfer?addr=x", "/api/reload",
                           "/debug/pprof/", "/debug/pprof/cmdline", "/debug/pprof"}) {
    EXPECT_EQ(StatusLine(kOutside, kOutside, plan.port, path), "HTTP/1.1 403 Forbidden") << path;
    EXPECT_EQ(StatusLine(kOutside, "192.168.101.1", plan.port, path), "HTTP/1.1 403 Forbidden")
        << path;
  }
  EXPECT_EQ(StatusLine(kOutside, kOutside, plan.port, "/api/version"), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine("127.0.0.1", "127.0.0.1", plan.port, "/debug/pprof/cmdline"),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine("127.0.0.1", "192.168.101.1", plan.port, "/debug/pprof/cmdline"),
            "HTTP/1.1 200 OK");
  (*listeners)->Stop();
}

TEST(HttpPeerGuardTest, NonLoopbackPeersGetForbiddenOnGuardedRoutes) {
  if (std::getenv(kInNamespace) != nullptr) {
    CheckInsideNamespace();
    return;
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace (unshare --net)";
  test::TempDir dir;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  test::Process child({"/usr/bin/unshare", "--net", "/usr/bin/env", std::string(kInNamespace) + "=1",
                       self,
                       "--gtest_filter=HttpPeerGuardTest.NonLoopbackPeersGetForbiddenOnGuardedRoutes"},
                      dir.path());
  std::optional<int> status = child.Wait(std::chrono::seconds(60));
  if (status && *status != 0 && child.Stderr().find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no network namespace here: " << child.Stderr();
  }
  ASSERT_EQ(status, std::optional<int>(0)) << child.Stdout() << child.Stderr();
  EXPECT_NE(child.Stdout().find("[  PASSED  ] 1 test"), std::string::npos) << child.Stdout();
}

}  // namespace
