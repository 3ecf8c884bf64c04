// A whole loopback deployment for end-to-end tests: the test binary's ZooKeeper
// server, agent-sink registered under a fresh transfer service path, and an agent
// configuration pointing at both, with every directory in the test's temp dir.
// Used from one test thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "core/config.h"
#include "metrics/metric_value.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace test {

class AgentEnv {
 public:
  // The transfer token of every configuration made here: distinctive enough that
  // finding it anywhere but in the configuration file means it leaked.
  static constexpr const char* kCanaryToken = "7319046285";

  explicit AgentEnv(const TempDir& dir) : dir_(dir) {}
  // Fails the running test when the canary token shows up in any file of the temp
  // dir other than the configuration (agent logs, standard output and error of the
  // agent and the sink, spools) or in an answer passed to NoteAnswer.
  ~AgentEnv();
  AgentEnv(const AgentEnv&) = delete;
  AgentEnv& operator=(const AgentEnv&) = delete;

  // Keeps an answer the test received from the agent, for the token check.
  void NoteAnswer(const std::string& what, const std::string& text);

  // Starts agent-sink registered under transfer_path() (and under heartbeat_path());
  // `extra` adds options. It takes any token: the canary is never put on a command
  // line, where the agent's process monitoring would rightly log it. Waits until it
  // is registered.
  absl::Status StartSink(const std::vector<std::string>& extra = {});
  void StopSink();

  // An agent configuration for this deployment: the canary token, fixed address 127.0.0.1, the
  // ZooKeeper server, the sink's service paths, logs and spools in the temp dir,
  // transfer enabled, no control-group limits, small batches flushed every second.
  core::GlobalConfig BaseConfig() const;
  // Writes `config` as the file the agent reads; gives its path.
  std::string WriteConfig(const core::GlobalConfig& config) const;
  // Starts the built agent with the configuration at `config_path`.
  std::unique_ptr<Process> StartAgent(const std::string& config_path) const;

  // Every value the sink printed so far, in arrival order.
  std::vector<metrics::MetricValue> Received() const;
  // The agent's log files (under BaseConfig's log directory) joined, "" before any.
  std::string AgentLog() const;
  // The ERROR lines of AgentLog(), for failure messages.
  std::string AgentErrors() const;
  // While on, the sink fails every transfer call.
  void FailTransfers(bool on) const;

  const std::string& transfer_path() const { return transfer_path_; }
  const std::string& heartbeat_path() const { return heartbeat_path_; }
  std::string zk() const { return zk_; }
  Process* sink() const { return sink_.get(); }

 private:
  const TempDir& dir_;
  std::string zk_;
  std::string transfer_path_, heartbeat_path_;
  std::unique_ptr<Process> sink_;
  std::vector<std::pair<std::string, std::string>> answers_;
};

}  // namespace test
