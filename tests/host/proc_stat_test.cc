/*
 * Tests the /proc/stat parser. ParseCpuFields turns the words of one cpu line into a CpuUsage, and
 * ParseProcStat sorts lines by their first word into a map of CPUs and a few scalar counters.
 * CurrentProcStat reads the file under a given root.
 */
#include "host/proc_stat.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/host_tree.h"
#include "support/log_capture.h"

namespace host {
namespace {

// Hands every word of the line, label included, to ParseCpuFields, as ParseProcStat would.
CpuUsage Line(std::string_view line) { return ParseCpuFields(core::Fields(line)); }

// Worked: 100+0+50+850 makes 1000. A tenth column of 7 raises it to 1007, but a ninth column
// (guest) of 30 adds nothing. In the fourth case, the columns after guest add 0+5+5, giving 1010.
TEST(ProcStatTest, TotalLeavesOutGuestButCountsLaterColumns) {
  EXPECT_EQ(Line("cpu0 100 0 50 850 0 0 0 0 0").Total, 1000u);
  EXPECT_EQ(Line("cpu0 100 0 50 850 0 0 0 0 0 7").Total, 1007u);
  EXPECT_EQ(Line("cpu0 100 0 50 850 0 0 0 0 30").Total, 1000u);
  EXPECT_EQ(Line("cpu0 100 0 50 850 0 0 0 0 30 0 5 5").Total, 1010u);
  EXPECT_EQ(Line("cpu0 100 0 50 850").Total, 1000u);  // 2.4 kernels: four columns
}

TEST(ProcStatTest, StoresTheNineNamedColumns) {
  CpuUsage u = Line("cpu3 1 2 3 4 5 6 7 8 9 10");
  // The expected Total adds every column but the ninth.
  CpuUsage want{1, 2, 3, 4, 5, 6, 7, 8, 9, 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 10};
  EXPECT_EQ(u, want);
}

TEST(ProcStatTest, SkipsACounterThatDoesNotParseAndWarns) {
  test::LogCapture log;
  CpuUsage u = Line("cpu0 100 x 50 850");
  EXPECT_EQ(u.User, 100u);
  EXPECT_EQ(u.Nice, 0u);
  EXPECT_EQ(u.System, 50u);
  EXPECT_EQ(u.Total, 1000u);
  // The unparsable counter stays 0 and adds nothing to the total, and exactly one warning with
  // this tag is logged.
  EXPECT_EQ(log.Count("[WARN][funcs][parseCpuFields]"), 1u) << log.Text();
}

TEST(ProcStatTest, ParsesLinesByTheirFirstWord) {
  ProcStat ps = ParseProcStat(
      "cpu  10 0 10 80\n"
      "cpu0 1 0 1 8\n"
      "cpu0 2 0 2 16\n"  // a later line of the same label wins
      "cpu\n"            // one word: skipped
      "cp 1 2 3\n"       // too short a label for a CPU line
      "intr 5 1 2\n"
      "ctxt 353897\n"
      "processes x\n"  // does not parse: stays 0
      "procs_running 6\n"
      "procs_blocked 1\n");
  // Only "cpu" and "cpu0" are kept, because the one-word line and the two-letter label add none.
  // The second cpu0 line replaces the first, so its total is 2+0+2+16 = 20.
  ASSERT_EQ(ps.Cpus.size(), 2u);
  EXPECT_EQ(ps.Cpus.at("cpu0").Total, 20u);
  EXPECT_EQ(ps.Cpus.at("cpu").Idle, 80u);
  EXPECT_EQ(ps.Ctxt, 353897u);
  EXPECT_EQ(ps.Processes, 0u);
  EXPECT_EQ(ps.ProcsRunning, 6u);
  EXPECT_EQ(ps.ProcsBlocked, 1u);
  EXPECT_TRUE(ParseProcStat("").Cpus.empty());
}

TEST(ProcStatTest, ReadsTheRealFixture) {
  absl::StatusOr<ProcStat> ps = CurrentProcStat(test::FixtureRoot("host-6.18"));
  ASSERT_TRUE(ps.ok()) << ps.status();
  ASSERT_EQ(ps->Cpus.size(), 3u);
  const CpuUsage& all = ps->Cpus.at("cpu");
  EXPECT_EQ(all.Total, all.User + all.Nice + all.System + all.Idle + all.Iowait + all.Irq +
                           all.SoftIrq + all.Steal);
  EXPECT_GT(ps->Cpus.at("cpu1").Idle, 0u);
  EXPECT_GT(ps->Ctxt, 0u);
  EXPECT_GT(ps->Processes, 0u);
}

TEST(ProcStatTest, MissingFileIsAnError) {
  test::HostTree empty;
  EXPECT_FALSE(CurrentProcStat(empty.root()).ok());
}

}  // namespace
}  // namespace host
