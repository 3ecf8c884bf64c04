/*
 * Tests AgentMetricsWith, which reads the agent's and the updater's CPU share from a ProcessCPUMap
 * and their resident memory from a /proc tree. It returns the agent's samples, adds the updater's
 * only when exactly one updater is found, and mirrors the values into AgentGauges. The fixture
 * builds a fresh /proc tree, CPU table, gauges, fake command runner and log capture for each test,
 * and the updater is found by its cmdline.
 */
#include "collect/agent_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/agent_gauges.h"
#include "host/process.h"
#include "support/fake_cmd_runner.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace collect {
namespace {

// The exact command the fake runner must be told to answer when the updater has to be found
// without /proc.
constexpr char kPgrep[] = "pgrep -f agent-update/bin/agent-update";

// A /proc/<pid>/stat line whose resident set is `mib` MiB.
std::string StatLine(int pid, int64_t mib) {
  // Field 24 of the stat line is the resident page count. With 4096-byte pages, 42 MiB is (42 <<
  // 20) / 4096 = 10752 pages.
  const int64_t pages = (mib << 20) / host::PageSize();
  return std::to_string(pid) +
         " (agent) S 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 4 0 100 1000000 " +
         std::to_string(pages) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// Checks that every sample is an untagged gauge and keeps only the name and value, so tests can
// compare whole ordered lists. The caller must already have checked that s holds a value.
std::vector<std::pair<std::string, double>> Pairs(const Samples& s) {
  std::vector<std::pair<std::string, double>> out;
  for (const metrics::MetricValue& v : *s) {
    EXPECT_EQ(v.MetricType, "gauge");
    EXPECT_EQ(v.Tags, "");
    out.emplace_back(v.Metric, v.Value);
  }
  return out;
}

class AgentMetricsTest : public ::testing::Test {
 protected:
  // Agent pid 100 uses 42 MiB with a 3.5 CPU share, and pid 4242 uses 7 MiB with no CPU entry. No
  // updater cmdline exists until a test calls Updater.
  void SetUp() override {
    tree_.Write("/proc/100/stat", StatLine(100, 42));
    tree_.Write("/proc/4242/stat", StatLine(4242, 7));
    table_.Add(100, 3.5);
  }
  // An updater process under the tree's /proc.
  void Updater(int pid) {
    // The explicit length 35 keeps the trailing NUL that ends each argument in a cmdline file;
    // building the string from the literal alone would drop it.
    tree_.Write("/proc/" + std::to_string(pid) + "/cmdline",
                std::string("/opt/agent-update/bin/agent-update\0", 35));
  }
  test::HostTree tree_;
  ProcessCPUMap table_;
  AgentGauges gauges_;
  test::FakeCmdRunner runner_;
  test::LogCapture log_;
};

TEST_F(AgentMetricsTest, OneUpdaterGivesFiveSamples) {
  Updater(4242);
  table_.Add(4242, 1.26);
  Samples s = AgentMetricsWith(tree_.root(), 100, table_, gauges_);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(Pairs(s), (std::vector<std::pair<std::string, double>>{
                          {"sys.host.agent.alive", 1},
                          {"sys.host.agent.cpu.usage", 3.5},
                          {"sys.host.agent.memory.used", 42},
                          {"sys.host.agentupdate.cpu.usage", 1.3},  // rounded to one decimal
                          {"sys.host.agentupdate.memory.used", 7},
                      }));
  EXPECT_EQ(gauges_.agent_status.Get({"cpu"}), 3.5);
  EXPECT_EQ(gauges_.agent_status.Get({"memory"}), 42);
  EXPECT_EQ(gauges_.agent_status.Get({"alive"}), 1);
  EXPECT_EQ(gauges_.agent_update_status.Get({"cpu"}), 1.26);  // the gauge is not rounded
  EXPECT_EQ(gauges_.agent_update_status.Get({"mem"}), 7);
}

TEST_F(AgentMetricsTest, UpdaterMissingOrTwiceGivesTheAgentsThreeSamples) {
  struct Case {
    std::vector<int> updaters;
    const char* error;
  };
  // The tree persists across iterations, so the empty case has to run first. In the second case
  // pid 4243 has no stat file, yet two matching cmdlines are enough to count as multiple.
  for (const Case& c : {Case{{}, "process not exist"}, Case{{4242, 4243}, "multiple process"}}) {
    SCOPED_TRACE(c.error);
    for (int pid : c.updaters) Updater(pid);
    Samples s = AgentMetricsWith(tree_.root(), 100, table_, gauges_);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), 3u);
    EXPECT_EQ((*s)[2].Metric, "sys.host.agent.memory.used");
    EXPECT_NE(log_.Text().find(std::string("[ERROR][funcs][AgentMetrics] get agent update pid "
                                           "failed: ") + c.error),
              std::string::npos)
        << log_.Text();
  }
  // Neither case set the updater gauge, and because /proc could be listed, no command ran.
  EXPECT_FALSE(gauges_.agent_update_status.Get({"cpu"}).has_value());
  EXPECT_TRUE(runner_.commands().empty());
}

TEST_F(AgentMetricsTest, MissingReadingsCountAsZero) {
  Updater(4242);  // no CPU entry for it, nor for pid 300
  Samples s = AgentMetricsWith(tree_.root(), 300, table_, gauges_);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(Pairs(s), (std::vector<std::pair<std::string, double>>{
                          {"sys.host.agent.alive", 1},
                          {"sys.host.agent.cpu.usage", 0},
                          {"sys.host.agent.memory.used", 0},
                          {"sys.host.agentupdate.cpu.usage", 0},
                          {"sys.host.agentupdate.memory.used", 7},
                      }));
  const std::string log = log_.Text();
  EXPECT_NE(log.find("[ERROR][funcs][AgentMetrics] get agent cpu by pid failed:"), std::string::npos);
  EXPECT_NE(log.find("[ERROR][funcs][AgentMetrics] get agent update cpu by pid failed:"),
            std::string::npos);
}

TEST_F(AgentMetricsTest, AnUpdaterIdThatIsNotANumberIsMeasuredAsNothing) {
  // Only pgrep, run when /proc cannot be listed, can print such an id.
  runner_.AnswerOutput(kPgrep, "42x\n");
  test::TempDir no_proc;
  // The temporary directory has no /proc, so the id comes from the fake pgrep answer. Samples 3
  // and 4 are the updater's CPU and memory.
  Samples s = AgentMetricsWith(no_proc.path(), 100, table_, gauges_);
  ASSERT_EQ(s->size(), 5u);
  EXPECT_EQ((*s)[3].Value, 0);
  EXPECT_EQ((*s)[4].Value, 0);
}

}  // namespace
}  // namespace collect
