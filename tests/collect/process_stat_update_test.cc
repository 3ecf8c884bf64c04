/*
 * Tests how per-process CPU use gets into ProcessCPUMap. UpdateCommonProcessStatAt builds a
 * listing of processes from the root's /proc, or runs "ps aux" when it cannot. It keeps the lines
 * holding a watched name (getProcessBytes), takes their pids (PsPids), and measures each pid over
 * a one-second window. The updater's pid comes from /proc command lines, or from pgrep when /proc
 * is unreadable, and UpdateProcessStatAt stores both the agent and the updater. The test clock
 * records each requested sleep, so the sleeps can be counted.
 */
#include "collect/process_stat_update.h"

#include <gtest/gtest.h>

#include "core/file.h"
#include "host/native_fallback.h"
#include "host/process.h"
#include "support/host_tree.h"
#include "support/temp_dir.h"
#include "support/fake_cmd_runner.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::seconds;

std::string Root() { return test::FixtureRoot("procmon"); }
std::string PsCapture() {
  return core::ToString(test::FixtureRoot("tools") + "/ps-aux.txt").value_or("");
}

constexpr const char* kPgrep = "pgrep -f agent-update/bin/agent-update";

// A plain substring test on each line. The empty name keeps every line, and empty text gives none.
TEST(ProcessStatUpdateTest, LinesHoldingAName) {
  EXPECT_EQ(getProcessBytes("a nginx\nb sshd\nc nginx: worker\n", "nginx"),
            (std::vector<std::string_view>{"a nginx", "c nginx: worker"}));
  EXPECT_EQ(getProcessBytes("x\ny", "").size(), 2u);
  EXPECT_TRUE(getProcessBytes("", "nginx").empty());
}

TEST(ProcessStatUpdateTest, PidsFromTheCapturedPsOutput) {
  std::string ps = PsCapture();
  // The pid is the second field of each kept line.
  EXPECT_EQ(PsPids(ps, {{"procmon_long_worker", 1}, {"scene.py", 2}}),
            (std::vector<int32_t>{731, 727}));
  EXPECT_TRUE(PsPids(ps, {{"no-such-daemon", 1}}).empty());

  // The empty name takes every line; the header's "PID" does not read as an id.
  test::LogCapture log;
  // The empty name keeps the header too. Its "PID" fails to parse, is logged once and adds no id.
  EXPECT_EQ(PsPids(ps, {{"", 1}}).size(), 103u);
  EXPECT_EQ(log.Count("[ERROR][funcs][ProcessMetrics] strconv.Atoi failed: parsing \"PID\": "
                      "invalid syntax\n"),
            1u)
      << log.Text();
  // A line with fewer than four fields gives no pid.
  EXPECT_TRUE(PsPids("x 12 y\n", {{"x", 1}}).empty());  // fewer than four fields
}

// The fixture has no /proc/uptime: the native listing cannot be made and ps runs.
TEST(ProcessStatUpdateTest, MeasuresEveryWatchedLine) {
  test::TestClock clock;
  test::FakeCmdRunner runner;
  runner.AnswerOutput("ps aux",
                      "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n"
                      "root 410 0.0 0.0 1 1 ? S 10:00 0:00 /usr/sbin/nginx -g daemon off;\n"
                      "www  411 0.0 0.0 1 1 ? R 10:00 0:00 nginx: worker process\n"
                      "root 999 0.0 0.0 1 1 ? S 10:00 0:00 nginx: gone meanwhile\n");
  ProcessCPUMap table;
  test::LogCapture log;
  // Three lines hold "nginx". Pid 999 has no /proc entry, so its measurement fails at once and
  // takes no sleep, which leaves two sleeps.
  UpdateCommonProcessStatAt(Root(), {{"nginx", 1}}, table);
  // One one-second window per process that still exists, one after another.
  EXPECT_EQ(clock.sleeps(), (std::vector<core::Duration>{seconds(1), seconds(1)}));
  EXPECT_EQ(table.Get(410).value(), 0);  // the fixture's counters stand still
  EXPECT_EQ(table.Get(411).value(), 0);
  EXPECT_EQ(table.Get(999).value(), 0);  // stored as 0 after the failed measurement
  EXPECT_EQ(log.Count("[ERROR][funcs][GetPIDCPUPercent] Get process error: process does not "
                      "exist \n"),
            1u)
      << log.Text();
}

TEST(ProcessStatUpdateTest, AFailedPsEndsThePass) {
  test::TestClock clock;
  // With no answer set, "ps aux" fails with exit status 127. The pass stops before storing
  // anything.
  test::FakeCmdRunner runner;  // "ps aux" fails
  ProcessCPUMap table;
  test::LogCapture log;
  UpdateCommonProcessStatAt(Root(), {{"nginx", 1}}, table);
  EXPECT_FALSE(table.Get(410).ok());
  EXPECT_EQ(log.Count("[ERROR][sys][getCmdOutBytes] exec cmd:ps aux failed, error:exit status "
                      "127\n"),
            1u);
}

// Surrounding whitespace is trimmed. An empty output means not found, and two lines mean more than
// one updater.
TEST(ProcessStatUpdateTest, ReadsTheUpdaterIds) {
  struct Case {
    const char* out;
    absl::StatusOr<std::string> want;
  } cases[] = {
      {"", absl::NotFoundError("process not exist")},
      {"4242\n", std::string("4242")},
      {"  4242  \n", std::string("4242")},
      {"4242\n4243\n", absl::FailedPreconditionError("multiple process")},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> got = ParseUpdaterPid(c.out);
    ASSERT_EQ(got.ok(), c.want.ok()) << c.out;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.status().message(), c.want.status().message()) << c.out;
    }
  }
}

TEST(ProcessStatUpdateTest, FindsTheUpdaterWithoutAShell) {
  test::FakeCmdRunner runner;
  runner.AnswerOutput(kPgrep, "4242\n");
  EXPECT_EQ(getPidByPipeline().value(), "4242");
  // pgrep is run as its own command, with no sh -c wrapper.
  EXPECT_EQ(runner.commands(), std::vector<std::string>{kPgrep});
}

// A process in `tree` with the given command line.
void AddProcess(const test::HostTree& tree, int pid, std::string_view cmdline) {
  const std::string dir = "/proc/" + std::to_string(pid);
  tree.Write(dir + "/stat", std::to_string(pid) +
                                " (p) S 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 100 1000 50 0\n");
  tree.Write(dir + "/cmdline", cmdline);
}

TEST(ProcessStatUpdateTest, FindsTheUpdaterUnderTheRoot) {
  test::FakeCmdRunner runner;  // nothing may run
  test::HostTree tree;
  tree.Write("/proc/stat", "btime 1\n");
  // 16 bytes: "/usr/sbin/agent" plus NUL. This cmdline lacks the updater's path, so no updater is
  // found.
  AddProcess(tree, 410, std::string("/usr/sbin/agent\0", 16));
  EXPECT_EQ(getPidAt(tree.root()).status().message(), "process not exist");
  AddProcess(tree, 520, std::string("/opt/agent-update/bin/agent-update\0", 35));
  EXPECT_EQ(getPidAt(tree.root()).value(), "520");
  // A second updater, differing only by "-v", makes the lookup ambiguous.
  AddProcess(tree, 521, std::string("/opt/agent-update/bin/agent-update\0-v\0", 38));
  EXPECT_EQ(getPidAt(tree.root()).status().message(), "multiple process");
  EXPECT_TRUE(runner.commands().empty());
}

TEST(ProcessStatUpdateTest, TheUpdaterFallsBackToPgrep) {
  host::ResetFallbackNoticesForTest();
  test::TempDir no_proc;
  test::FakeCmdRunner runner;
  runner.AnswerOutput(kPgrep, "77\n");
  test::LogCapture log;
  EXPECT_EQ(getPidAt(no_proc.path()).value(), "77");
  // The fallback warning is logged once although two lookups fell back.
  EXPECT_EQ(getPidAt(no_proc.path()).value(), "77");
  EXPECT_EQ(log.Count("[WARN][sys][getPid] native reader failed: open " + no_proc.path() +
                      "/proc: No such file or directory, running: " + std::string(kPgrep) + "\n"),
            1u)
      << log.Text();
}

TEST(ProcessStatUpdateTest, StoresTheAgentAndTheUpdater) {
  test::TestClock clock;
  test::FakeCmdRunner runner;  // nothing may run
  test::HostTree tree;
  AddProcess(tree, 410, std::string("/usr/sbin/agent\0", 16));
  ProcessCPUMap alone;
  // With no updater present, the agent's pid is still stored.
  UpdateProcessStatAt(tree.root(), 410, alone);
  EXPECT_TRUE(alone.Get(410).ok());
  AddProcess(tree, 520, std::string("/opt/agent-update/bin/agent-update\0", 35));
  ProcessCPUMap table;
  UpdateProcessStatAt(tree.root(), 410, table);
  EXPECT_TRUE(table.Get(410).ok());
  EXPECT_TRUE(table.Get(520).ok());
  EXPECT_TRUE(runner.commands().empty());
}

TEST(ProcessStatUpdateTest, MeasuresWatchedLinesOfTheNativeListing) {
  test::TestClock clock;
  test::FakeCmdRunner runner;  // nothing may run
  test::HostTree tree;
  tree.Write("/proc/stat", "btime 1700000000\n");
  tree.Write("/proc/uptime", "1000.0 0\n");
  tree.Write("/proc/meminfo", "MemTotal: 1000 kB\n");
  // The passwd entries let native listing lines carry user names, as ps's lines do.
  tree.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nnginx:x:101:101::/:/bin/false\n");
  // An nginx master and worker, a process of the user nginx, and one without it.
  for (int pid : {410, 411, 600, 700}) {
    AddProcess(tree, pid, "");
    tree.Write("/proc/" + std::to_string(pid) + "/status",
               pid == 600 ? "Uid:\t101\t101\t101\t101\n" : "Uid:\t0\t0\t0\t0\n");
  }
  tree.Write("/proc/410/cmdline", std::string("/usr/sbin/nginx\0-g\0daemon off;\0", 31));
  tree.Write("/proc/411/cmdline", "nginx: worker process");
  tree.Write("/proc/600/cmdline", std::string("/usr/bin/logrotate\0", 19));
  tree.Write("/proc/700/cmdline", std::string("/usr/sbin/sshd\0", 15));
  ProcessCPUMap table;
  UpdateCommonProcessStatAt(tree.root(), {{"nginx", 1}}, table);
  // The substring test sees the user column too, as it does on ps's lines.
  for (int32_t pid : {410, 411, 600}) EXPECT_TRUE(table.Get(pid).ok()) << pid;
  EXPECT_FALSE(table.Get(700).ok());
  EXPECT_EQ(clock.sleeps().size(), 3u);
  EXPECT_TRUE(runner.commands().empty());
}

TEST(ProcessStatUpdateTest, MemoryInMebibytes) {
  // 2048 resident pages shifted right by 20 gives whole mebibytes, truncated. Pid 600 has ended,
  // so its read fails with an error that IsProcessGone recognises.
  EXPECT_EQ(GetMemUsageAt(Root(), 410).value(), (2048 * host::PageSize()) >> 20);
  EXPECT_TRUE(host::IsProcessGone(GetMemUsageAt(Root(), 600).status()));
}

// A later Add overwrites the earlier one. A missing pid returns an error message and logs once.
TEST(ProcessCpuTableTest, StoresAndReportsMissingIds) {
  ProcessCPUMap table;
  table.Add(7, 1.5);
  table.Add(7, 2.5);  // measured again: overwritten
  EXPECT_EQ(table.Get(7).value(), 2.5);
  test::LogCapture log;
  EXPECT_EQ(table.Get(8).status().message(), "[getProcessStat] GProcessCPUMap no this pid");
  EXPECT_EQ(log.Count("[ERROR][funcs][getProcessStat] Pid is not existed.\n"), 1u);
}

}  // namespace
}  // namespace collect
