#include "collect/process_stat_update.h"

#include <gtest/gtest.h>

#include "core/file.h"
#include "host/process.h"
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

TEST(ProcessStatUpdateTest, LinesHoldingAName) {
  EXPECT_EQ(getProcessBytes("a nginx\nb sshd\nc nginx: worker\n", "nginx"),
            (std::vector<std::string_view>{"a nginx", "c nginx: worker"}));
  EXPECT_EQ(getProcessBytes("x\ny", "").size(), 2u);
  EXPECT_TRUE(getProcessBytes("", "nginx").empty());
}

TEST(ProcessStatUpdateTest, PidsFromTheCapturedPsOutput) {
  std::string ps = PsCapture();
  EXPECT_EQ(PsPids(ps, {{"procmon_long_worker", 1}, {"scene.py", 2}}),
            (std::vector<int32_t>{731, 727}));
  EXPECT_TRUE(PsPids(ps, {{"no-such-daemon", 1}}).empty());

  // The empty name takes every line; the header's "PID" does not read as an id.
  test::LogCapture log;
  EXPECT_EQ(PsPids(ps, {{"", 1}}).size(), 103u);
  EXPECT_EQ(log.Count("[ERROR][funcs][ProcessMetrics] strconv.Atoi failed: parsing \"PID\": "
                      "invalid syntax\n"),
            1u)
      << log.Text();
  EXPECT_TRUE(PsPids("x 12 y\n", {{"x", 1}}).empty());  // fewer than four fields
}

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
  test::FakeCmdRunner runner;  // "ps aux" fails
  ProcessCPUMap table;
  test::LogCapture log;
  UpdateCommonProcessStatAt(Root(), {{"nginx", 1}}, table);
  EXPECT_FALSE(table.Get(410).ok());
  EXPECT_EQ(log.Count("[ERROR][sys][getCmdOutBytes] exec cmd:ps aux failed, error:exit status "
                      "127\n"),
            1u);
}

TEST(ProcessStatUpdateTest, FindsTheUpdaterWithoutAShell) {
  test::FakeCmdRunner runner;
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
    runner.AnswerOutput(kPgrep, c.out);
    absl::StatusOr<std::string> got = getPid();
    ASSERT_EQ(got.ok(), c.want.ok()) << c.out;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.status().message(), c.want.status().message()) << c.out;
    }
  }
  for (const std::string& cmd : runner.commands()) EXPECT_EQ(cmd, kPgrep);
}

TEST(ProcessStatUpdateTest, StoresTheAgentAndTheUpdater) {
  test::TestClock clock;
  test::FakeCmdRunner runner;
  runner.AnswerOutput(kPgrep, "520\n");
  ProcessCPUMap table;
  UpdateProcessStatAt(Root(), 410, table);
  EXPECT_TRUE(table.Get(410).ok());
  EXPECT_TRUE(table.Get(520).ok());

  // No updater, or one whose id is not a number: only the agent.
  ProcessCPUMap alone;
  runner.AnswerOutput(kPgrep, "");
  UpdateProcessStatAt(Root(), 410, alone);
  runner.AnswerOutput(kPgrep, "52x\n");
  UpdateProcessStatAt(Root(), 410, alone);
  EXPECT_TRUE(alone.Get(410).ok());
  EXPECT_FALSE(alone.Get(520).ok());
}

TEST(ProcessStatUpdateTest, MemoryInMebibytes) {
  EXPECT_EQ(GetMemUsageAt(Root(), 410).value(), (2048 * host::PageSize()) >> 20);
  EXPECT_TRUE(host::IsProcessGone(GetMemUsageAt(Root(), 600).status()));
}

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
