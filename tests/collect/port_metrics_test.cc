#include "collect/port_metrics.h"

#include <gtest/gtest.h>

#include "core/file.h"
#include "host/ss.h"
#include "support/fake_cmd_runner.h"
#include "support/log_capture.h"
#include "support/paths.h"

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

TEST(PortMetricsTest, OneLivenessSamplePerPort) {
  test::FakeCmdRunner runner;
  UseCapture(runner);
  // 8080 listens and has a connection; 80 has none (8080 does not count for it);
  // 9090 listens on ::1 only; 5353 is a UDP socket; 2024 listens on all addresses.
  EXPECT_EQ(TagsAndValues(PortMetricsFor({80, 8080, 9090, 5353, 2024, 808})),
            (std::vector<std::pair<std::string, double>>{{"port=80", 0},
                                                         {"port=8080", 1},
                                                         {"port=9090", 1},
                                                         {"port=5353", 1},
                                                         {"port=2024", 1},
                                                         {"port=808", 0}}));
  EXPECT_TRUE(PortMetricsFor({})->empty());
}

TEST(PortMetricsTest, ARunnerErrorEndsThePass) {
  test::FakeCmdRunner runner;
  UseCapture(runner);
  core::CmdResult failed;
  failed.status = absl::UnknownError("signal: killed");
  runner.Answer(host::PortPipeline(8080), failed);
  test::LogCapture log;
  EXPECT_EQ(TagsAndValues(PortMetricsFor({80, 8080, 9090})),
            (std::vector<std::pair<std::string, double>>{{"port=80", 0}}));
  EXPECT_EQ(log.Count("[ERROR][sys][PortMetrics] exec cmd:" + host::PortPipeline(8080) +
                      " failed, error:signal: killed\n"),
            1u)
      << log.Text();
  EXPECT_EQ(runner.commands().size(), 2u);  // 9090 never ran
}

TEST(PortMetricsTest, ATimeOutStillReadsTheOutput) {
  test::FakeCmdRunner runner;
  core::CmdResult late;
  late.timed_out = true;  // and the kill worked
  late.out = "2\n";
  runner.Answer(host::PortPipeline(22), late);
  test::LogCapture log;
  EXPECT_EQ(TagsAndValues(PortMetricsFor({22})),
            (std::vector<std::pair<std::string, double>>{{"port=22", 1}}));
  EXPECT_EQ(log.Count("[ERROR][sys][PortMetrics] exec cmd:" + host::PortPipeline(22) +
                      " timeout, killed\n"),
            1u);
}

TEST(PortMetricsTest, ReadsTheWatchedList) {
  test::FakeCmdRunner runner;
  UseCapture(runner);
  SetPorts({8081});
  EXPECT_EQ(TagsAndValues(PortMetrics()),
            (std::vector<std::pair<std::string, double>>{{"port=8081", 1}}));
  SetPorts({});
}

}  // namespace
}  // namespace collect
