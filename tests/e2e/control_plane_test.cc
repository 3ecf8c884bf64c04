// The heartbeat servers steering the built agent: agent-sink answers the heartbeat
// calls from a file that assigns a plugin (served by a loopback file server), a
// watched process, two watched ports and a kernel-log rule on a temp file; the
// values each of them produces reach the sink.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/plugin_script.h"
#include "support/agent_env.h"
#include "support/file_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/zk_server.h"

namespace {

using std::chrono::seconds;

// A report-type-0 plugin: two numbers.
constexpr char kPlugin[] =
    "#!/bin/sh\n"
    "printf '[{\"tags\":\"slot=a\",\"value\":1.5},{\"Tags\":\"slot=b\",\"Value\":2}]'\n";

class ControlPlaneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (agent_) {
      agent_->Signal(SIGTERM);
      agent_->Wait(seconds(15));
      agent_.reset();
    }
    env_.StopSink();
  }

  test::TempDir dir_;
  test::AgentEnv env_{dir_};
  test::FileServer files_;
  std::unique_ptr<test::Process> agent_;
};

TEST_F(ControlPlaneTest, AnAssignmentRunsAPluginWatchesProcessesAndPortsAndFollowsTheKernelLog) {
  files_.Put("e2e_plugin.sh", kPlugin);
  const std::string url = files_.prefix();
  const std::string md5 = control::Md5Hex(kPlugin);

  auto zk = test::SharedZkServer();
  ASSERT_TRUE(zk.ok()) << zk.status();
  const std::string zk_addr = (*zk)->connect_string();
  const std::string zk_port = zk_addr.substr(zk_addr.rfind(':') + 1);
  auto free_port = test::FreePort();
  ASSERT_TRUE(free_port.ok()) << free_port.status();
  const std::string idle_port = std::to_string(*free_port);

  std::ofstream(dir_.file("hbs.json"))
      << R"({"MonitorItems":[{"Id":1,"Frequency":1,"ScriptName":"e2e_plugin.sh","ScriptMD5":")"
      << md5 << R"(","MetricName":"e2e.plugin.value","ReportType":0,"ScriptTimeout":5,)"
      << R"("DownloadDomainName":")" << url << R"("}],)"
      << R"("MonitorProcesses":[{"ProcessName":"agent-sink","ProcessType":1}],)"
      << R"("MonitorPorts":[)" << zk_port << "," << idle_port << "],"
      << R"("KlogConfs":[{"Id":1,"Name":"EXT4-fs error","Content":"","ShortName":"disk"}]})";
  ASSERT_TRUE(env_.StartSink({"--hbs-file", dir_.file("hbs.json")}).ok());

  core::GlobalConfig config = env_.BaseConfig();
  agent_ = env_.StartAgent(env_.WriteConfig(config));
  ASSERT_TRUE(agent_->started());
  const std::string klog = config.collector.klogfile;

  // A kernel line is appended every second until the rule has fired: lines already
  // in the file when the follower opens it are skipped.
  bool plugin = false, timeout_point = false, process = false, port_up = false,
       port_down = false, kernel = false;
  auto next_line = std::chrono::steady_clock::now();
  const bool all = test::WaitUntil(
      [&] {
        if (std::chrono::steady_clock::now() >= next_line) {
          std::ofstream(klog, std::ios::app)
              << "Dec 16 20:00:00 host kernel: [12.5] EXT4-fs error (device sda1): e2e\n";
          next_line += seconds(1);
        }
        for (const metrics::MetricValue& mv : env_.Received()) {
          plugin |= mv.Metric == "e2e.plugin.value" && mv.Tags == "slot=a" && mv.Value == 1.5 &&
                    mv.Endpoint == "127.0.0.1";
          timeout_point |= mv.Metric == "sys.host.plugin.timeout" &&
                           mv.Tags == "plugin=e2e.plugin.value" && mv.Value == 1;
          process |= mv.Metric == "sys.host.process.alive" && mv.Value == 1 &&
                     mv.Tags.find("process=agent-sink") != std::string::npos;
          port_up |= mv.Metric == "sys.host.port.alive" && mv.Tags == "port=" + zk_port &&
                     mv.Value == 1;
          port_down |= mv.Metric == "sys.host.port.alive" && mv.Tags == "port=" + idle_port &&
                       mv.Value == 0;
          kernel |= mv.Metric == "sys.host.kernel.log" && mv.Tags == "type=disk" && mv.Value == 1;
        }
        return plugin && timeout_point && process && port_up && port_down && kernel;
      },
      seconds(60));
  EXPECT_TRUE(all) << "plugin " << plugin << " timeout point " << timeout_point << " process "
                   << process << " port up " << port_up << " port down " << port_down
                   << " kernel " << kernel << "\nagent errors:\n"
                   << env_.AgentErrors();
  // The script was fetched into the plugin directory and made executable.
  EXPECT_TRUE(std::filesystem::exists(config.plugin.dir + "e2e_plugin.sh"));
}

}  // namespace
