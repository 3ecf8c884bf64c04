// The command runner: starts a program in a process group of its own with
// posix_spawn, captures its standard output (and standard error where asked), waits
// up to a time-out, then kills the whole group with SIGKILL. Collectors, plugins and
// tools all go through it; tests replace the runner through SetCmdRunnerForTest.
// Safe for concurrent use: each run owns its child and its buffers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "core/clock.h"

namespace core {

struct CmdLine {
  std::vector<std::string> argv;  // argv[0] is the program, found through PATH
  bool capture_stderr = false;    // otherwise standard error goes to /dev/null
  // Most bytes kept of each stream (0: no bound). Output beyond them is still read,
  // so the child never blocks on a full pipe, but dropped: a program that floods its
  // output costs the agent no more memory than this.
  size_t max_out = 0;
  size_t max_err = 0;
};

struct CmdResult {
  // OK for exit status 0. Otherwise "exit status N", "signal: NAME" or the start
  // error; after a time-out, the kill's error (OK when the kill succeeded).
  absl::Status status;
  bool timed_out = false;
  std::string out;  // standard output as far as it was read
  std::string err;  // standard error, when captured
  // The stream passed its bound (CmdLine::max_out / max_err); the text is cut there.
  bool out_truncated = false;
  bool err_truncated = false;
};

class CmdRunner {
 public:
  virtual ~CmdRunner() = default;
  // Runs `cmd` with standard input from /dev/null, the agent's environment without
  // the service manager's variables (NOTIFY_SOCKET and the like), and waits at most
  // `timeout` for the child to end and close its output.
  virtual CmdResult Run(const CmdLine& cmd, Duration timeout) = 0;
};

// The runner in use (the real one unless a test installed another).
CmdRunner& GetCmdRunner();
// Installs `runner` (tests only); null restores the real one. The caller keeps it alive.
void SetCmdRunnerForTest(CmdRunner* runner);

// Runs `cmd` through the runner; on time-out logs WARN "[plugins][CmdRunWithTimeout]
// timeout, process:%s will be killed,jobid:%d" and, when the kill failed, ERROR
// "[plugins][CmdRunWithTimeout] kill process:%s failed, error:%s,jobid:%d".
CmdResult CmdRunWithTimeout(const CmdLine& cmd, Duration timeout, int job_id);

// Runs one shell command line with "sh -c" and a 3-second time-out and returns its
// standard output. Errors (each also logged at ERROR with the command line):
// "[sys][getCmdOutBytes] exec cmd timeout, killed." and
// "[sys][getCmdOutBytes] exec cmd failed, error.".
absl::StatusOr<std::string> getCmdOutBytes(std::string_view command);

// Quotes `text` as one word for sh (single quotes, embedded quotes escaped), so a
// path from outside can never change what a pipeline does.
std::string ShellQuote(std::string_view text);

}  // namespace core
