/*
 * Starts a child with posix_spawn in a process group of its own, with stdin from /dev/null and
 * stdout and stderr in files of their own, then lets a test signal it, poll for its exit and poll
 * its output files. Wait reaps the child once and caches the status in status_. Signal and the
 * destructor act only while no status is cached, and the destructor kills the whole group and
 * reaps the child.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include "core/file.h"
#include "support/wait.h"

extern char** environ;

namespace test {
namespace {
std::atomic<int> counter{0};
}

Process::Process(const std::vector<std::string>& argv, const std::string& out_dir,
                 const std::string& cwd) {
  // The shared atomic counter numbers the output files, so processes of one test binary under the
  // same out_dir get distinct proc<n> files.
  int n = counter++;
  out_path_ = out_dir + "/proc" + std::to_string(n) + ".stdout";
  err_path_ = out_dir + "/proc" + std::to_string(n) + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group id 0 makes the child lead a new group whose id is its pid, which is the group that
  // kill(-pid_) in Wait and the destructor targets.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A failed spawn leaves pid_ at -1, so started() is false and Signal, Wait and the destructor do
  // nothing.
  if (::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Process::Signal(int sig) {
  // Goes to the child alone, not its group, and only until Wait has reaped it, because a reaped
  // pid may be reused.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  WaitUntil(
      [&] {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
          // A death by signal is stored negated, e.g. SIGKILL (9) gives -9, so it cannot be
          // confused with an exit code.
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
          // Whatever the child left in its group goes with it.
          ::kill(-pid_, SIGKILL);
        }
        return status_.has_value();
      },
      timeout);
  return status_;
}

bool Process::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  // Rereads the whole file on every 10 ms poll.
  return WaitUntil([&] { return Stdout().find(text) != std::string::npos; }, timeout);
}

bool Process::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

std::string Process::Stdout() const { return core::ToString(out_path_).value_or(""); }
std::string Process::Stderr() const { return core::ToString(err_path_).value_or(""); }

}  // namespace test
