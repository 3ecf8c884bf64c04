// The agent as the service manager runs it: readiness and stop messages over a
// notification socket, the systemd unit, and the Debian package unpacked into a
// temp root (never installed on this machine).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/file.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "core/text.h"
#include "support/agent_env.h"
#include "support/notify_socket.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using std::chrono::seconds;

const std::string kAgent = test::BinaryDir() + "/agent";

// The first directory of PATH that holds `tool`, or "".
std::string FindTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  for (std::string_view dir : core::Split(path ? path : "/usr/bin:/bin", ':')) {
    std::string candidate = std::string(dir) + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs a command to its end (bounded) and gives its exit status and output.
struct ToolRun {
  std::optional<int> status;
  std::string out, err;
};
ToolRun RunTool(const std::vector<std::string>& argv, const test::TempDir& dir,
                seconds limit = seconds(60)) {
  test::Process p(argv, dir.path());
  ToolRun r;
  r.status = p.Wait(limit);
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

// Sets NOTIFY_SOCKET (and optionally WATCHDOG_USEC) for the agents this test
// starts; the old environment comes back at the end.
class ManagerEnv {
 public:
  ManagerEnv(const std::string& socket, const char* watchdog_usec = nullptr) {
    env_.Set("NOTIFY_SOCKET", socket);
    // Without WATCHDOG_PID the watchdog setting applies to the agent we start.
    env_.Unset("WATCHDOG_PID");
    if (watchdog_usec) {
      env_.Set("WATCHDOG_USEC", watchdog_usec);
    } else {
      env_.Unset("WATCHDOG_USEC");
    }
  }

 private:
  test::ScopedEnv env_;
};

class ServiceTest : public ::testing::Test {
 protected:
  // A configuration that needs no server: a fixed address, logs in the temp dir, no
  // control-group limits, no collection.
  std::string WriteConfig() {
    std::string path = dir_.file("cfg.json");
    std::ofstream(path) << R"({"ip":"127.0.0.1","zk":"","log":{"logdir":")" << dir_.file("log")
                        << R"("},"limit":{"cpu_disable":true,"memory_disable":true},
        "transfer":{"enabled":false}})";
    return path;
  }
  test::TempDir dir_;
};

TEST_F(ServiceTest, ReadyAfterStartAndStoppingAtTheSignal) {
  test::NotifySocket manager;
  ManagerEnv env(manager.path());
  test::Process agent({kAgent, "-c", WriteConfig()}, dir_.path(), dir_.path());
  ASSERT_TRUE(agent.started());

  std::string before;
  std::optional<std::string> ready = manager.ReceiveUntil("READY=1", seconds(60), &before);
  ASSERT_EQ(ready, "READY=1\nSTATUS=running") << before << agent.Stderr();
  // The start-up said what it was doing, and readiness came only after the start.
  EXPECT_NE(before.find("STATUS=starting: reading the name service"), std::string::npos) << before;
  EXPECT_NE(before.find("STATUS=starting: control groups and priority"), std::string::npos)
      << before;
  EXPECT_NE(agent.Stdout().find("[main] start agent success\n"), std::string::npos)
      << agent.Stdout();
  // Without WATCHDOG_USEC the agent sends no pings.
  EXPECT_EQ(manager.Receive(std::chrono::milliseconds(1500)), std::nullopt);

  agent.Signal(SIGTERM);
  EXPECT_EQ(manager.ReceiveUntil("STOPPING=1", seconds(20), nullptr),
            "STOPPING=1\nSTATUS=stopping: writing queued values to the spool");
  EXPECT_EQ(agent.Wait(seconds(20)), 0) << agent.Stderr();
}

TEST_F(ServiceTest, WatchdogPingsFollowReadiness) {
  test::NotifySocket manager;
  ManagerEnv env(manager.path(), "2000000");  // pings every second
  test::Process agent({kAgent, "-c", WriteConfig()}, dir_.path(), dir_.path());
  ASSERT_TRUE(agent.started());
  std::string before;
  ASSERT_TRUE(manager.ReceiveUntil("READY=1", seconds(60), &before)) << before << agent.Stderr();
  EXPECT_EQ(before.find("WATCHDOG=1"), std::string::npos) << before;
  EXPECT_EQ(manager.ReceiveUntil("WATCHDOG=1", seconds(10), nullptr), "WATCHDOG=1");
  EXPECT_EQ(manager.ReceiveUntil("WATCHDOG=1", seconds(10), nullptr), "WATCHDOG=1");
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(seconds(20)), 0);
}

// systemd-analyze checks the unit as the manager would load it. It also wants the
// ExecStart program to exist, so the unit is checked in a copy whose /opt/agent
// points at a temp tree holding the built agent.
TEST_F(ServiceTest, UnitFileVerifies) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string unit =
      *core::ToString(test::SourceDir() + "/packaging/telvanor3-agent.service");
  struct Line {
    const char* text;
  } required[] = {{"\nType=notify\n"},
                  {"\nExecStart=/opt/agent/bin/agent -c /opt/agent/etc/cfg.json\n"},
                  {"\nWatchdogSec=60\n"},
                  {"\nDelegate=yes\n"},
                  {"\nRestart=on-failure\n"},
                  {"\nTimeoutStopSec=20\n"},
                  {"\nWantedBy=multi-user.target\n"}};
  for (const Line& l : required) EXPECT_NE(unit.find(l.text), std::string::npos) << l.text;
  // Protections that would break collectors or plugins.
  for (const char* key : {"ProtectSystem=", "PrivateTmp=", "ProtectHome=", "ProtectControlGroups=",
                          "ProtectKernelTunables=", "PrivateDevices="}) {
    EXPECT_EQ(unit.find("\n" + std::string(key)), std::string::npos) << key;
  }

  const std::string opt = dir_.file("opt/agent");
  std::filesystem::create_directories(opt + "/bin");
  std::filesystem::copy_file(kAgent, opt + "/bin/agent");
  std::string copy = unit;
  for (size_t at = 0; (at = copy.find("/opt/agent", at)) != std::string::npos; at += opt.size()) {
    copy.replace(at, std::string("/opt/agent").size(), opt);
  }
  std::ofstream(dir_.file("telvanor3-agent.service")) << copy;
  ToolRun r = RunTool({analyze, "verify", "--man=no", dir_.file("telvanor3-agent.service")}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");  // unknown keys and bad values only warn
}

// The package built by scripts/package (scripts/test builds it before the
// end-to-end tests).
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deb_ = test::BinaryDir() + "/telvanor3-agent_2.4.7_" + Arch() + ".deb";
    if (!core::IsExist(deb_)) GTEST_SKIP() << deb_ << " was not built: run scripts/package";
  }

  static std::string Arch() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
  }

  // Unpacks the package under the temp dir; gives the root.
  std::string Unpack() {
    const std::string root = dir_.file("root");
    ToolRun r = RunTool({"/usr/bin/dpkg-deb", "-x", deb_, root}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return root;
  }

  test::TempDir dir_;
  std::string deb_;
};

TEST_F(PackageTest, ContentsAndControlFiles) {
  ToolRun list = RunTool({"/usr/bin/dpkg-deb", "-c", deb_}, dir_);
  ASSERT_EQ(list.status, 0) << list.err;
  for (const char* entry :
       {"root/root", "./opt/agent/bin/agent", "./opt/agent/etc/cfg.json", "./opt/agent/log/",
        "./opt/agent/plugin/", "./opt/agent/data/spool/", "./opt/agent/data/spool_gray/",
        "./lib/systemd/system/telvanor3-agent.service",
        "./usr/share/doc/telvanor3-agent/copyright"}) {
    EXPECT_NE(list.out.find(entry), std::string::npos) << entry << "\n" << list.out;
  }
  ToolRun conffiles = RunTool({"/usr/bin/dpkg-deb", "-I", deb_, "conffiles"}, dir_);
  EXPECT_EQ(conffiles.out, "/opt/agent/etc/cfg.json\n");
  ToolRun fields =
      RunTool({"/usr/bin/dpkg-deb", "-f", deb_, "Package", "Version", "Depends"}, dir_);
  EXPECT_NE(fields.out.find("Package: telvanor3-agent\nVersion: 2.4.7\nDepends: "),
            std::string::npos)
      << fields.out;
  EXPECT_NE(fields.out.find("libsystemd0"), std::string::npos) << fields.out;
  // The unit and the configuration are the ones of the source tree.
  const std::string root = Unpack();
  EXPECT_EQ(core::ToString(root + "/lib/systemd/system/telvanor3-agent.service").value_or(""),
            *core::ToString(test::SourceDir() + "/packaging/telvanor3-agent.service"));
  EXPECT_EQ(core::ToString(root + "/opt/agent/etc/cfg.json").value_or(""),
            *core::ToString(test::SourceDir() + "/etc/cfg.example.json"));
  // The maintainer scripts enable, stop on removal and keep the state on upgrade.
  ToolRun postinst = RunTool({"/usr/bin/dpkg-deb", "-I", deb_, "postinst"}, dir_);
  EXPECT_NE(postinst.out.find("deb-systemd-helper enable 'telvanor3-agent.service'"),
            std::string::npos);
  ToolRun prerm = RunTool({"/usr/bin/dpkg-deb", "-I", deb_, "prerm"}, dir_);
  EXPECT_NE(prerm.out.find("[ \"$1\" = remove ]"), std::string::npos) << prerm.out;
}

TEST_F(PackageTest, LintianIsClean) {
  const std::string lintian = FindTool("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  ToolRun r = RunTool({lintian, "--fail-on", "error,warning", deb_}, dir_, seconds(300));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The unpacked agent finds its packaged configuration through its own path
// (<root>/opt/agent/bin/agent reads <root>/opt/agent/etc/cfg.json) and delivers
// samples to this test's sink.
TEST_F(PackageTest, UnpackedAgentRunsWithThePackagedConfiguration) {
  const std::string root = Unpack();
  const std::string agent = root + "/opt/agent/bin/agent";
  ToolRun version = RunTool({agent, "-v"}, dir_);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "2.4.7\n");

  test::AgentEnv env(dir_);
  ASSERT_TRUE(env.StartSink().ok());
  const std::string cfg_path = root + "/opt/agent/etc/cfg.json";
  core::GlobalConfig config;
  ASSERT_TRUE(core::json::Decode(*core::ToString(cfg_path), &config).ok());
  // The packaged directories, moved under the temp root.
  auto moved = [&](const std::string& path) {
    EXPECT_EQ(path.rfind("/opt/agent/", 0), 0u) << path;
    return root + path;
  };
  config.log.logdir = moved(config.log.logdir);
  config.resend.datadir = moved(config.resend.datadir);
  config.resend.datadirgray = moved(config.resend.datadirgray);
  config.plugin.dir = moved(config.plugin.dir);
  // This test's deployment: address, name service, fast intervals, no limits, no
  // listener on the fixed port, never the host's system log.
  const core::GlobalConfig base = env.BaseConfig();
  config.ip.Set(base.ip.Get());
  config.zk.Set(base.zk.Get());
  config.transfer.ns.Set(base.transfer.ns.Get());
  config.heartbeat.ns = base.heartbeat.ns;
  config.interval = base.interval;
  config.package = base.package;
  config.limit = base.limit;
  config.http = base.http;
  config.collector.klogfile = base.collector.klogfile;
  std::ofstream(cfg_path, std::ios::trunc) << core::json::Encode(config);

  test::Process p({agent}, dir_.path(), dir_.path());  // no -c: the path rule
  ASSERT_TRUE(p.started());
  EXPECT_TRUE(p.WaitForStdout("[main] start agent success", seconds(60))) << p.Stderr();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        for (const metrics::MetricValue& v : env.Received()) {
          if (v.Metric == "sys.host.memory.free") return true;
        }
        return false;
      },
      std::chrono::seconds(60)))
      << env.AgentErrors();
  // The agent log went to the packaged log directory.
  bool logged = false;
  for (const auto& e : std::filesystem::directory_iterator(root + "/opt/agent/log")) {
    logged = logged || e.path().filename().string().rfind("brightloom_", 0) == 0;
  }
  EXPECT_TRUE(logged);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(seconds(20)), 0) << p.Stderr();
  env.StopSink();
}

}  // namespace
