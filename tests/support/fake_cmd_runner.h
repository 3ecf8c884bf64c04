// A command runner for tests that installs itself for its lifetime. Each command is
// known by its text: for "sh -c <line>" the line, for any other the arguments
// joined with blanks ("pgrep -f x"). The runner answers a command from a table of
// canned results, or runs it for real when it begins with a tool command replaced
// by a captured output ("ss -tan" -> "cat '<fixture>'"), so the pipeline's own awk
// and wc work on the capture. Any other command fails with "exit status 127".
// Every command is recorded. Safe for concurrent use.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/cmd.h"

namespace test {

class FakeCmdRunner final : public core::CmdRunner {
 public:
  // The runner in use before (the real one) runs the rewritten commands.
  FakeCmdRunner() : real_(core::GetCmdRunner()) { core::SetCmdRunnerForTest(this); }
  ~FakeCmdRunner() override { core::SetCmdRunnerForTest(nullptr); }
  FakeCmdRunner(const FakeCmdRunner&) = delete;
  FakeCmdRunner& operator=(const FakeCmdRunner&) = delete;

  // The text a command is known by.
  static std::string Key(const core::CmdLine& cmd) {
    if (cmd.argv.size() == 3 && cmd.argv[0] == "sh" && cmd.argv[1] == "-c") return cmd.argv[2];
    std::string key;
    for (const std::string& a : cmd.argv) key += (key.empty() ? "" : " ") + a;
    return key;
  }

  // `command` gets `result` (every time it runs).
  void Answer(std::string command, core::CmdResult result) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    answers_[std::move(command)] = std::move(result);
  }
  // `command` succeeds with `out`.
  void AnswerOutput(std::string command, std::string out) {
    core::CmdResult r;
    r.out = std::move(out);
    Answer(std::move(command), std::move(r));
  }
  // Commands beginning with `tool` run for real with `tool` replaced by a `cat` of
  // `file`.
  void ReplaceTool(std::string tool, const std::string& file) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    tools_.emplace_back(std::move(tool), "cat " + core::ShellQuote(file));
  }

  // The commands run so far, in order.
  std::vector<std::string> commands() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return commands_;
  }

  core::CmdResult Run(const core::CmdLine& cmd, core::Duration timeout) override
      ABSL_LOCKS_EXCLUDED(mu_) {
    const std::string key = Key(cmd);
    std::string rewritten;
    {
      absl::MutexLock lock(&mu_);
      commands_.push_back(key);
      if (auto it = answers_.find(key); it != answers_.end()) return it->second;
      for (const auto& [tool, cat] : tools_) {
        if (key.starts_with(tool)) {
          rewritten = cat + key.substr(tool.size());
          break;
        }
      }
    }
    if (!rewritten.empty()) {
      // Not under the lock: the child may take a while.
      return real_.Run({{"sh", "-c", rewritten}, false}, timeout);
    }
    core::CmdResult missing;
    missing.status = absl::UnknownError("exit status 127");
    return missing;
  }

 private:
  core::CmdRunner& real_;
  mutable absl::Mutex mu_;
  std::map<std::string, core::CmdResult> answers_ ABSL_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, std::string>> tools_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> commands_ ABSL_GUARDED_BY(mu_);
};

}  // namespace test
