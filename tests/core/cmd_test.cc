/*
 * Tests the command runner. GetCmdRunner().Run takes a CmdLine, made of an argv vector, a flag
 * that keeps stderr and optional max_out and max_err bounds, together with a timeout. It returns a
 * CmdResult with a status, the captured out and err, truncation flags and timed_out.
 * CmdRunWithTimeout takes a job id as well and kills the whole process group on timeout.
 * getCmdOutBytes runs a shell command with a fixed 3 s limit and its own error messages, and
 * ShellQuote makes text into one shell word.
 */
#include "core/cmd.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "core/file.h"
#include "support/temp_dir.h"

namespace core {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(CmdRunnerTest, CapturesOutputAndReportsExitStatus) {
  CmdResult ok = GetCmdRunner().Run({{"sh", "-c", "echo out; echo err >&2"}, true}, seconds(5));
  EXPECT_TRUE(ok.status.ok());
  EXPECT_FALSE(ok.timed_out);
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");

  // With the second field false, stderr is not captured.
  CmdResult quiet = GetCmdRunner().Run({{"sh", "-c", "echo err >&2; exit 3"}, false}, seconds(5));
  EXPECT_EQ(quiet.status.message(), "exit status 3");
  EXPECT_EQ(quiet.err, "");

  // A child ended by a signal is reported as "signal: terminated" rather than as an exit status.
  CmdResult killed = GetCmdRunner().Run({{"sh", "-c", "kill -TERM $$"}, false}, seconds(5));
  EXPECT_EQ(killed.status.message(), "signal: terminated");

  // A program that cannot be started gives an error status that names the program.
  CmdResult missing = GetCmdRunner().Run({{"/nonexistent/prog"}, false}, seconds(5));
  EXPECT_FALSE(missing.status.ok());
  EXPECT_NE(missing.status.message().find("/nonexistent/prog"), absl::string_view::npos);
}

TEST(CmdRunnerTest, LargeOutputIsReadWhole) {
  CmdResult r = GetCmdRunner().Run({{"sh", "-c", "head -c 1000000 /dev/zero"}, false}, seconds(10));
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.out.size(), 1000000u);
}

TEST(CmdRunnerTest, OutputPastItsBoundIsDroppedAndFlagged) {
  CmdLine cmd{{"sh", "-c", "head -c 300000 /dev/zero; head -c 5000 /dev/zero >&2"}, true};
  cmd.max_out = 100000;
  cmd.max_err = 5000;
  CmdResult r = GetCmdRunner().Run(cmd, seconds(10));
  EXPECT_TRUE(r.status.ok()) << r.status;  // read to the end: the child was never stuck
  EXPECT_EQ(r.out.size(), 100000u);
  // 300000 bytes exceed the 100000-byte bound, so only the bound is kept and the flag is set.
  EXPECT_TRUE(r.out_truncated);
  EXPECT_EQ(r.err.size(), 5000u);
  // Exactly 5000 of 5000 bytes fills the bound without exceeding it, so this output is not
  // flagged.
  EXPECT_FALSE(r.err_truncated);
}

TEST(CmdRunnerTest, EndlessOutputIsBoundedUntilTheTimeOut) {
  CmdLine cmd{{"sh", "-c", "exec yes flood"}, false};
  // Output beyond 1 MiB is drained and dropped until the 500 ms timeout kills the child.
  cmd.max_out = 1 << 20;
  CmdResult r = GetCmdRunner().Run(cmd, milliseconds(500));
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.out_truncated);
  EXPECT_EQ(r.out.size(), size_t{1} << 20);
}

TEST(CmdRunnerTest, TimeOutKillsTheWholeProcessGroup) {
  test::TempDir dir;
  std::string pidfile = dir.file("child.pid");
  // The shell starts a grandchild that would outlive a kill of the shell alone.
  std::string script = "sleep 10 & echo $! > " + ShellQuote(pidfile) + "; wait";
  auto start = std::chrono::steady_clock::now();
  // The third argument, 7, is the job id.
  CmdResult r = CmdRunWithTimeout({{"sh", "-c", script}, false}, milliseconds(300), 7);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.status.ok()) << r.status;  // the kill itself succeeded
  EXPECT_LT(took, seconds(5));
  auto pid_text = ToTrimString(pidfile);
  ASSERT_TRUE(pid_text.ok());
  pid_t child = std::stoi(*pid_text);
  // The grandchild was killed with its group; give the kernel a moment to reap it.
  bool gone = false;
  // Polls up to 100 × 20 ms = 2 s.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(gone) << "grandchild " << child << " survived";
}

TEST(CmdRunnerTest, GetCmdOutBytesGivesOutputOrTheAgentsErrors) {
  auto out = getCmdOutBytes("printf 'a b\\n'");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "a b\n");
  auto failed = getCmdOutBytes("exit 1");
  EXPECT_EQ(failed.status().message(), "[sys][getCmdOutBytes] exec cmd failed, error.");
}

TEST(CmdRunnerTest, GetCmdOutBytesKillsACommandAfterThreeSeconds) {
  auto start = std::chrono::steady_clock::now();
  auto slow = getCmdOutBytes("sleep 10");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow.status().message(), "[sys][getCmdOutBytes] exec cmd timeout, killed.");
  // The 3 s limit is fixed, so the call takes at least about 3 s but ends well before the 10 s
  // sleep.
  EXPECT_GE(took, milliseconds(2900));
  EXPECT_LT(took, seconds(8));
}

TEST(CmdRunnerTest, ShellQuoteKeepsTextAsOneWord) {
  // Quotes, command substitution and the empty text must all come back unchanged from printf.
  for (const std::string text : {"plain", "with space", "it's", "$(rm -rf /)", "a'b'c", ""}) {
    auto r = GetCmdRunner().Run({{"sh", "-c", "printf %s " + ShellQuote(text)}, false},
                                seconds(5));
    EXPECT_EQ(r.out, text);
  }
}

TEST(CmdRunnerTest, ChildDoesNotInheritServiceManagerVariables) {
  ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
  auto r = GetCmdRunner().Run({{"sh", "-c", "echo ${NOTIFY_SOCKET:-unset}"}, false}, seconds(5));
  ::unsetenv("NOTIFY_SOCKET");
  // The runner removes NOTIFY_SOCKET from the child's environment, so the child sees it unset.
  EXPECT_EQ(r.out, "unset\n");
}

}  // namespace
}  // namespace core
