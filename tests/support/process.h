// A child process for end-to-end tests: started with posix_spawn, its standard
// output and error written to files, stopped (SIGKILL to its process group) when the
// object goes away. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test {

class Process {
 public:
  // Starts argv[0] (a path) with `argv` in `cwd` ("" keeps the test's), output to
  // files under `out_dir`.
  Process(const std::vector<std::string>& argv, const std::string& out_dir,
          const std::string& cwd = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // Waits up to `timeout` for the exit; the exit status, or nothing when it is still
  // running (or ended by a signal: then -signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Waits up to `timeout` until standard output (or error) contains `text`.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

}  // namespace test
