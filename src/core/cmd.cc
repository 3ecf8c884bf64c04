/*
 * Runs commands as child processes. RealRunner::Run sets up the child's pipes, signal state and
 * filtered environment, spawns it in its own process group, drains its output with poll under a
 * steady-clock deadline, then reaps it or kills its group. The runner is reached through a seam
 * that tests can swap. CmdRunWithTimeout adds time-out logging, getCmdOutBytes runs one sh -c line
 * with a fixed time-out, and ShellQuote prepares words for such lines.
 */
#include "core/cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/random.h"
#include "core/seam.h"

extern char** environ;

namespace core {
namespace {

// Variables a service manager hands to the agent that a child must not inherit.
constexpr std::string_view kDaemonVars[] = {"NOTIFY_SOCKET=",  "LISTEN_FDS=",    "LISTEN_PID=",
                                            "LISTEN_FDNAMES=", "WATCHDOG_USEC=", "WATCHDOG_PID="};

// Keeps environ's own pointers without copying the strings, and ends the list with null as
// posix_spawnp needs. The trailing "=" in each prefix matches whole names only, so LISTEN_FDSX=1
// would stay.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view var(*e);
    bool drop = false;
    for (std::string_view prefix : kDaemonVars) drop = drop || var.starts_with(prefix);
    if (!drop) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The signal description gets its first letter lowered, so a description such as "Terminated"
// becomes "signal: terminated".
std::string ExitText(int wstatus) {
  if (WIFEXITED(wstatus)) return "exit status " + std::to_string(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) {
    const char* name = strsignal(WTERMSIG(wstatus));
    std::string text = name ? name : "unknown";
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "signal: " + text;
  }
  return "exit status unknown";
}

class RealRunner final : public CmdRunner {
 public:
  CmdResult Run(const CmdLine& cmd, Duration timeout) override;
};

CmdResult RealRunner::Run(const CmdLine& cmd, Duration timeout) {
  CmdResult result;
  if (cmd.argv.empty()) {
    result.status = absl::InvalidArgumentError("exec: no command");
    return result;
  }
  int out_pipe[2], err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      (cmd.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    result.status = absl::InternalError(std::string("pipe: ") + std::strerror(errno));
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (cmd.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group whose id is its pid, which lets the time-out
  // reach the child's own children through kill(-pid).
  posix_spawnattr_setpgroup(&attr, 0);
  // The agent blocks termination signals in its threads; the child starts clean.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = ChildEnvironment();
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns its error number instead of setting errno, hence
  // strerror(rc) below.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  if (cmd.capture_stderr) ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    if (cmd.capture_stderr) ::close(err_pipe[0]);
    result.status = absl::InternalError("fork/exec " + cmd.argv[0] + ": " + std::strerror(rc));
    return result;
  }

  // Read both streams until they close or the time-out strikes. The deadline is
  // measured on the steady clock: a run is short and must not follow wall-clock jumps.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const size_t bounds[2] = {cmd.max_out, cmd.max_err};
  bool* cut[2] = {&result.out_truncated, &result.err_truncated};
  int open_count = cmd.capture_stderr ? 2 : 1;
  // A negative descriptor makes poll skip the standard error slot.
  if (!cmd.capture_stderr) fds[1].fd = -1;
  char buf[65536];
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // Each poll waits at most a second, after which the time left is measured again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    // On EINTR, n stays negative, so no slot is read and the loop polls again; any other poll
    // error ends reading.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        size_t keep = static_cast<size_t>(got);
        if (bounds[i] != 0 && sinks[i]->size() + keep > bounds[i]) {
          // Keeps only what fits. With a bound of 100, 90 bytes held and 30 read, it keeps 10; the
          // rest of the stream is still drained but dropped.
          keep = bounds[i] - std::min(bounds[i], sinks[i]->size());
          *cut[i] = true;
        }
        sinks[i]->append(buf, keep);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // Reached at end of file or on a read error other than EINTR or EAGAIN: the slot is closed
        // and no longer polled.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Closes whatever is still open after a time-out or a poll error.
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }

  int wstatus = 0;
  if (!result.timed_out) {
    // Output closed; the child may still be running (it closed its streams itself).
    while (true) {
      // Polls for the exit every 2 ms rather than blocking, so the deadline still holds for a
      // child that closed its output but keeps running.
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        break;
      }
      ::usleep(2000);
    }
  }
  if (result.timed_out) {
    // Kills the whole group, then reaps the child with a blocking waitpid so no zombie remains;
    // status stays OK when the kill succeeded.
    if (::kill(-pid, SIGKILL) != 0) {
      result.status = absl::InternalError(std::string("kill: ") + std::strerror(errno));
    }
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return result;
  }
  // Any end other than exit status 0 becomes an UnknownError with ExitText's wording, for example
  // "exit status 2".
  if (!(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) {
    result.status = absl::UnknownError(ExitText(wstatus));
  }
  return result;
}

// Never destroyed: collectors may still run commands while the process exits.
CmdRunner& RealRunnerInstance() {
  static CmdRunner* runner = new RealRunner();
  return *runner;
}
constinit Seam<CmdRunner> runner_seam(&RealRunnerInstance);

}  // namespace

CmdRunner& GetCmdRunner() { return runner_seam.Get(); }

void SetCmdRunnerForTest(CmdRunner* runner) { runner_seam.Replace(runner); }

// Adds only the log lines; the result is returned as the runner gave it.
CmdResult CmdRunWithTimeout(const CmdLine& cmd, Duration timeout, int job_id) {
  CmdResult result = GetCmdRunner().Run(cmd, timeout);
  if (result.timed_out) {
    const std::string& program = cmd.argv.empty() ? std::string() : cmd.argv[0];
    WARNF("[plugins][CmdRunWithTimeout] timeout, process:%s will be killed,jobid:%d", program,
          job_id);
    if (!result.status.ok()) {
      ERRORF("[plugins][CmdRunWithTimeout] kill process:%s failed, error:%s,jobid:%d", program,
             result.status.message(), job_id);
    }
  }
  return result;
}

absl::StatusOr<std::string> getCmdOutBytes(std::string_view command) {
  // The id only tags this run's log lines.
  int job_id = static_cast<int>(RandInt(1000));
  CmdLine cmd{{"sh", "-c", std::string(command)}, false};
  CmdResult r = CmdRunWithTimeout(cmd, std::chrono::seconds(3), job_id);
  if (r.timed_out) {
    ERRORF("[sys][getCmdOutBytes] exec cmd:%s timeout, killed", command);
    return absl::DeadlineExceededError("[sys][getCmdOutBytes] exec cmd timeout, killed.");
  }
  if (!r.status.ok()) {
    ERRORF("[sys][getCmdOutBytes] exec cmd:%s failed, error:%s", command, r.status.message());
    return absl::UnknownError("[sys][getCmdOutBytes] exec cmd failed, error.");
  }
  return std::move(r.out);
}

// Traced: it's becomes 'it'\''s', which closes the quote, adds an escaped quote and reopens it.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace core
