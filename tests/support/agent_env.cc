/*
 * Sets up and inspects a loopback deployment: StartSink launches agent-sink registered in the
 * shared ZooKeeper server, BaseConfig and WriteConfig produce the agent's configuration file,
 * StartAgent runs the agent on it, and Received, AgentLog and AgentErrors read what the sink and
 * agent produced. BaseConfig reads zk_ and the service paths that StartSink sets, so StartSink
 * must come first or those fields stay empty. The destructor scans every file of the temp dir and
 * each answer kept by NoteAnswer for the canary token.
 */
#include "support/agent_env.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/file.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "support/paths.h"
#include "support/zk_server.h"

namespace test {

using std::chrono::seconds;

absl::Status AgentEnv::StartSink(const std::vector<std::string>& extra) {
  absl::StatusOr<test::ZkServer*> zk = test::SharedZkServer();
  if (!zk.ok()) return zk.status();
  zk_ = (*zk)->connect_string();
  // The paths are chosen once, so restarting the sink after StopSink registers it under the same
  // paths and an already written configuration still reaches it.
  if (transfer_path_.empty()) {
    transfer_path_ = test::UniquePath("transfer");
    heartbeat_path_ = test::UniquePath("heartbeat");
  }
  std::vector<std::string> argv = {BinaryDir() + "/agent-sink",
                                   "--zk",
                                   zk_,
                                   "--register",
                                   transfer_path_,
                                   "--register",
                                   heartbeat_path_,
                                   "--fail-file",
                                   dir_.file("sink.fail")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  sink_ = std::make_unique<Process>(argv, dir_.path());
  // Waits up to 30 s for the sink's "registered <heartbeat path>/" line on standard error; on
  // time-out the error carries all of its standard error and sink_ stays set.
  if (!sink_->WaitForStderr("registered " + heartbeat_path_ + "/", seconds(30))) {
    return absl::UnavailableError("agent-sink did not register: " + sink_->Stderr());
  }
  return absl::OkStatus();
}

AgentEnv::~AgentEnv() {
  const std::string config = dir_.file("cfg.json");
  std::error_code ec;
  // A failing iteration ends the scan without an error, so an unreadable directory is not checked.
  for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are not followed: a test may plant one pointing anywhere.
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->path() == config) continue;
    // A file that cannot be read is checked as empty text.
    std::string text = core::ToString(it->path().string()).value_or("");
    EXPECT_EQ(text.find(kCanaryToken), std::string::npos)
        << "the transfer token leaked into " << it->path();
  }
  for (const auto& [what, text] : answers_) {
    EXPECT_EQ(text.find(kCanaryToken), std::string::npos)
        << "the transfer token leaked into the answer of " << what;
  }
}

void AgentEnv::NoteAnswer(const std::string& what, const std::string& text) {
  answers_.emplace_back(what, text);
}

void AgentEnv::StopSink() {
  // Does nothing before StartSink; sink_ is kept afterwards, so Received still reads the stopped
  // sink's output.
  if (!sink_) return;
  sink_->Signal(SIGTERM);
  sink_->Wait(seconds(10));
}

core::GlobalConfig AgentEnv::BaseConfig() const {
  core::GlobalConfig c;
  c.ip.Set("127.0.0.1");
  c.zk.Set(zk_);
  c.transfer.ns.Set(transfer_path_);
  c.transfer.enabled = true;
  c.transfer.interval.Set(1);
  c.transfer.timeout = 5;
  c.transfer.token.assign(kCanaryToken);
  c.heartbeat.ns = heartbeat_path_;
  c.heartbeat.interval = 1;
  c.heartbeat.timeout = 5;
  c.heartbeat.alive_interval = 1;
  c.interval.cpu = c.interval.mem = c.interval.load = c.interval.diskio = 1;
  c.interval.net.Set(1);
  c.interval.agent.Set(1);
  c.log.logdir = dir_.file("log");
  c.log.loglevel = "DEBUG";
  c.limit.cpu_disable = c.limit.memory_disable = true;
  c.package.size = 100;
  c.package.frequency = 1;
  c.package.queuelen = 10000;
  c.resend.enabled = true;
  c.resend.splittime = 2;
  c.resend.retentiontime = 3600;
  c.resend.datadir = dir_.file("spool");
  c.resend.datadirgray = dir_.file("spool_gray");
  c.plugin.dir = dir_.file("plugin") + "/";
  c.collector.klogfile = dir_.file("messages");  // never the host's own system log
  return c;
}

std::string AgentEnv::WriteConfig(const core::GlobalConfig& config) const {
  std::string path = dir_.file("cfg.json");
  std::string json = core::json::Encode(config);
  // The encoder never writes the secret out; the file the agent reads must hold it.
  const std::string key = "\"transfer\":{";
  // Only the first "transfer":{ is patched, and nothing is added when the key is absent or the
  // token is empty.
  if (const size_t at = json.find(key); at != std::string::npos && !config.transfer.token.empty()) {
    const size_t in = at + key.size();
    // The token becomes the object's first member, followed by a comma unless the object was
    // empty: {"transfer":{"enabled":true}} becomes {"transfer":{"token":"…","enabled":true}}, and
    // {"transfer":{}} becomes {"transfer":{"token":"…"}}.
    json.insert(in, "\"token\":" + core::json::Encode(config.transfer.token.reveal()) +
                        (json[in] == '}' ? "" : ","));
  }
  std::ofstream(path) << json;
  return path;
}

std::unique_ptr<Process> AgentEnv::StartAgent(const std::string& config_path) const {
  return std::make_unique<Process>(
      std::vector<std::string>{BinaryDir() + "/agent", "-c", config_path}, dir_.path(),
      dir_.path());
}

std::vector<metrics::MetricValue> AgentEnv::Received() const {
  std::vector<metrics::MetricValue> out;
  if (!sink_) return out;
  core::ForEachLine(sink_->Stdout(), [&](std::string_view line) {
    metrics::MetricValue mv;
    // Blank lines and lines that do not decode as a MetricValue, such as other output of the sink,
    // are skipped.
    if (!line.empty() && core::json::Decode(line, &mv).ok()) out.push_back(std::move(mv));
    return true;
  });
  return out;
}

std::string AgentEnv::AgentErrors() const {
  std::string out;
  core::ForEachLine(AgentLog(), [&](std::string_view line) {
    if (line.find("[ERROR]") != std::string_view::npos) out.append(line).append("\n");
    return true;
  });
  return out;
}

std::string AgentEnv::AgentLog() const {
  std::string all;
  std::error_code ec;
  // A missing log directory sets ec and yields ""; several log files are joined in directory
  // iteration order, which the standard leaves unspecified.
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("log"), ec)) {
    all += core::ToString(e.path().string()).value_or("");
  }
  return all;
}

void AgentEnv::FailTransfers(bool on) const {
  if (on) {
    // The file's presence is the signal, since its path was given to the sink as --fail-file; its
    // content stays empty.
    std::ofstream(dir_.file("sink.fail")) << "";
  } else {
    ::unlink(dir_.file("sink.fail").c_str());
  }
}

}  // namespace test
