#include "collect/port_metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file.h"
#include "host/native_fallback.h"
#include "host/ss.h"
#include "support/fake_cmd_runner.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace collect {
namespace {

std::string Tools(const std::string& name) { return test::FixtureRoot("tools") + "/" + name; }

// The port pipelines run for real over the captured `ss -tlnua` listing.
void UseCapture(test::FakeCmdRunner& runner) {
  runner.ReplaceTool("ss -tlnua 2>/dev/null", Tools("ss-tlnua.txt"));
}

std::vector<std::pair<std::string, double>> TagsAndValues(const Samples& s) {
  std::vector<std::pair<std::string, double>> out;
  for (const metrics::MetricValue& v : s.value()) {
    EXPECT_EQ(v.Metric, "sys.host.port.alive");
    out.emplace_back(v.Tags, v.Value);
  }
  return out;
}

TEST(PortMetricsTest, PipelineOutputsMatchTheCapture) {
  // The outputs captured beside the listing are what the pipelines print over it.
  test::FakeCmdRunner runner;
  UseCapture(runner);
  for (uint32_t port : {80u, 8080u, 8081u, 9090u, 5353u}) {
    core::CmdResult r = core::CmdRunWithTimeout({{"sh", "-c", host::PortPipeline(port)}, false},
                                                std::chrono::seconds(5), 0);
    ASSERT_TRUE(r.status.ok()) << r.status;
    EXPECT_EQ(r.out, core::ToString(Tools("port-" + std::to_string(port) + ".txt")).value())
        << port;
  }
}

TEST(PortMetricsTest, OneLivenessSamplePerPortFromTheSocketTables) {
  test::FakeCmdRunner runner;  // nothing may run
  // Listeners on IPv4, IPv6 loopback and any address, a UDP socket on IPv6 only, a
  // port that only a peer uses, a bound socket that never listened, port 0.
  EXPECT_EQ(TagsAndValues(PortMetricsAt(test::FixtureRoot("sockets"),
                                        {8080, 9090, 2024, 5354, 80, 8082, 0, 8081})),
            (std::vector<std::pair<std::string, double>>{{"port=8080", 1},
                                                         {"port=9090", 1},
                                                         {"port=2024", 1},
                                                         {"port=5354", 1},
                                                         {"port=80", 0},
                                                         {"port=8082", 0},
                                                         {"port=0", 0},
                                                         {"port=8081", 1}}));
  EXPECT_TRUE(runner.commands().empty());
}

TEST(PortMetricsTest, OneLivenessSamplePerPort) {
  test::TempDir no_proc;  // the tables cannot be read: the pipelines run
  test::FakeCmdRunner runner;
  UseCapture(runner);
  // 8080 listens and has a connection; 80 has none (8080 does not count for it);
  // 9090 listens on ::1 only; 5353 is a UDP socket; 2024 listens on all addresses.
  EXPECT_EQ(TagsAndValues(PortMetricsAt(no_proc.path(), {80, 8080, 9090, 5353, 2024, 808})),
            (std::vector<std::pair<std::string, double>>{{"port=80", 0},
                                                         {"port=8080", 1},
                                                         {"port=9090", 1},
                                                         {"port=5353", 1},
                                                         {"port=2024", 1},
                                                         {"port=808", 0}}));
  EXPECT_TRUE(PortMetricsAt(no_proc.path(), {})->empty());
}

TEST(PortMetricsTest, ARunnerErrorEndsThePass) {
  test::TempDir no_proc;
  test::FakeCmdRunner runner;
  UseCapture(runner);
  core::CmdResult failed;
  failed.status = absl::UnknownError("signal: killed");
  runner.Answer(host::PortPipeline(8080), failed);
  test::LogCapture log;
  EXPECT_EQ(TagsAndValues(PortMetricsAt(no_proc.path(), {80, 8080, 9090})),
            (std::vector<std::pair<std::string, double>>{{"port=80", 0}}));
  EXPECT_EQ(log.Count("[ERROR][sys][PortMetrics] exec cmd:" + host::PortPipeline(8080) +
                      " failed, error:signal: killed\n"),
            1u)
      << log.Text();
  EXPECT_EQ(runner.commands().size(), 2u);  // 9090 never ran
}

TEST(PortMetricsTest, ATimeOutStillReadsTheOutput) {
  test::TempDir no_proc;
  test::FakeCmdRunner runner;
  core::CmdResult late;
  late.timed_out = true;  // and the kill worked
  late.out = "2\n";
  runner.Answer(host::PortPipeline(22), late);
  test::LogCapture log;
  EXPECT_EQ(TagsAndValues(PortMetricsAt(no_proc.path(), {22})),
            (std::vector<std::pair<std::string, double>>{{"port=22", 1}}));
  EXPECT_EQ(log.Count("[ERROR][sys][PortMetrics] exec cmd:" + host::PortPipeline(22) +
                      " timeout, killed\n"),
            1u);
}

TEST(PortMetricsTest, OneWarningForTheFallBack) {
  host::ResetFallbackNoticesForTest();
  test::TempDir no_proc;
  test::FakeCmdRunner runner;
  UseCapture(runner);
  test::LogCapture log;
  PortMetricsAt(no_proc.path(), {8080, 80});
  PortMetricsAt(no_proc.path(), {8081});
  EXPECT_EQ(log.Count("[WARN][sys][PortMetrics] native reader failed: open " + no_proc.path() +
                      "/proc/net/tcp: No such file or directory, running: " +
                      host::PortPipeline(8080) + "\n"),
            1u)
      << log.Text();
  EXPECT_EQ(runner.commands().size(), 3u);
}

TEST(PortMetricsTest, ReadsTheWatchedListOnThisHost) {
  // A listener of this test on an ephemeral loopback port, and the same port once
  // it is closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint32_t port = ntohs(addr.sin_port);
  test::FakeCmdRunner runner;  // nothing may run
  SetPorts({port});
  EXPECT_EQ(TagsAndValues(PortMetrics()),
            (std::vector<std::pair<std::string, double>>{{"port=" + std::to_string(port), 1}}));
  ::close(fd);
  EXPECT_EQ(TagsAndValues(PortMetrics()),
            (std::vector<std::pair<std::string, double>>{{"port=" + std::to_string(port), 0}}));
  SetPorts({});
  EXPECT_TRUE(runner.commands().empty());
}

}  // namespace
}  // namespace collect
