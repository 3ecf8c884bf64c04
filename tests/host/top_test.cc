/*
 * Checks the path from top's batch output to per-process usage. TopRows picks rows after the
 * column header, and ParseTopRow combines a row with descriptor-count output. ParseNameOutput and
 * postProcessName recover names that top cut short, and TopAt and Top run the whole pass through a
 * command runner. FakeCmdRunner answers only the commands given to AnswerOutput; any other command
 * ends with exit status 127, which the tests use as a failing pipeline. HostTree supplies the
 * /proc/<pid>/fd directories that the native descriptor reader lists before any shell fallback.
 */
#include "host/top.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/file.h"
#include "host/native_fallback.h"
#include "support/fake_cmd_runner.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace host {
namespace {

std::string Capture() {
  // value_or lets a missing fixture fail through the EXPECT while the caller still gets a string
  // to parse.
  absl::StatusOr<std::string> out = core::ToString(test::FixtureRoot("tools") + "/top-head20.txt");
  EXPECT_TRUE(out.ok()) << out.status();
  return out.value_or("");
}

// The column line TopRows looks for; it has twelve columns, and rows with fewer fields are
// dropped.
constexpr std::string_view kHeader =
    "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n";

// Prepends a summary line and a blank line as top prints them, so rows only count once the header
// has been seen.
std::string Table(std::string_view rows) {
  return "top - 19:40:47 up  2:25,  0 user,  load average: 3.99, 1.88, 1.62\n\n" +
         std::string(kHeader) + std::string(rows);
}

std::vector<std::string> Pids(const std::vector<std::vector<std::string_view>>& rows) {
  std::vector<std::string> pids;
  for (const auto& r : rows) pids.emplace_back(r[0]);
  return pids;
}

TEST(TopTest, RowsOfTheCapturedOutput) {
  std::string out = Capture();
  std::vector<std::vector<std::string_view>> rows = TopRows(out);
  // The captured output yields these five rows in top's order, with the cut command name kept as
  // printed.
  EXPECT_EQ(Pids(rows), (std::vector<std::string>{"710", "739", "688", "749", "731"}));
  ASSERT_EQ(rows[4].size(), 12u);
  EXPECT_EQ(rows[4][11], "procmon_l+");
}

TEST(TopTest, RowsWorthATry) {
  struct Case {
    const char* what;
    std::string out;
    std::vector<std::string> pids;
  } cases[] = {
      {"no header", "  1 root 20 0 1 1 1 S 0.0 0.0 0:00.01 init\n", {}},
      {"fewer than five rows", Table("  1 root 20 0 1 1 1 S 0.0 0.0 0:00.01 init\n"
                                     "  2 root 20 0 0 0 0 S 0.0 0.0 0:00.00 kthreadd\n"),
       {"1", "2"}},
      {"top itself and short rows are passed over",
       Table("  9 root 20 0 1 1 1 R 9.0 0.1 0:00.01 top\n"
             "  8 root 20 0 1 1 1 R 0.0\n"
             "  1 root 20 0 1 1 1 S 5.0 0.0 0:00.01 a\n"
             "  2 root 20 0 1 1 1 S 4.0 0.0 0:00.01 b\n"
             "  3 root 20 0 1 1 1 S 3.0 0.0 0:00.01 c\n"
             "  4 root 20 0 1 1 1 S 2.0 0.0 0:00.01 d\n"
             "  5 root 20 0 1 1 1 S 1.0 0.0 0:00.01 e\n"
             "  6 root 20 0 1 1 1 S 0.0 0.0 0:00.01 f\n"),
       {"1", "2", "3", "4", "5"}},
  };
  // The third case has six usable rows: top's own row and the row cut after %CPU are skipped, and
  // only the first five of the rest are kept, so f is lost.
  for (const Case& c : cases) EXPECT_EQ(Pids(TopRows(c.out)), c.pids) << c.what;
}

TEST(TopTest, OnlyDigitsAreDecimal) {
  for (const char* yes : {"0", "731", "4294967295"}) EXPECT_TRUE(IsDecimal(yes)) << yes;
  // Signs, spaces, hex prefixes, shell text and a full-width digit are refused; only ASCII digits
  // pass.
  for (const char* no : {"", "-1", "1 ", "7;rm", "0x1f", "$(id)", "１"}) {
    EXPECT_FALSE(IsDecimal(no)) << no;
  }
}

TEST(TopTest, ParsesARow) {
  std::string out = Table("  731 root      20   0    2920   1728   1612 R  12.5   0.3   0:00.41 procmon_l+\n");
  std::vector<std::vector<std::string_view>> rows = TopRows(out);
  ASSERT_EQ(rows.size(), 1u);
  // The second argument is the descriptor-count output; its trailing line feed is dropped before
  // it is parsed as 9.
  absl::StatusOr<TopUsage> u = ParseTopRow(rows[0], "9\n");
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(*u, (TopUsage{731, "procmon_l+", "root", 12.5, 0.3, 9}));

  EXPECT_EQ(ParseTopRow(rows[0], "ls: cannot access\n").status().message(),
            "parsing \"ls: cannot access\": invalid syntax");
  std::string comma = Table("  1 root 20 0 1 1 1 S 0,5 0.0 0:00.01 init\n");
  // A comma decimal separator in %CPU fails the same way as non-numeric count output.
  EXPECT_EQ(ParseTopRow(TopRows(comma)[0], "5").status().message(),
            "parsing \"0,5\": invalid syntax");
}

TEST(TopTest, NameOutputLosesItsLineFeeds) {
  EXPECT_EQ(ParseNameOutput("procmon_long_wo\n"), "procmon_long_wo");
  // Every line feed is removed, not just the last, so two lines join into one word.
  EXPECT_EQ(ParseNameOutput("a\nb\n"), "ab");
  EXPECT_EQ(ParseNameOutput(""), "");
}

// A /proc/<pid>/fd directory with `n` descriptors in `tree`.
void FdDir(const test::HostTree& tree, int pid, int n) {
  tree.MakeDir("/proc/" + std::to_string(pid) + "/fd");
  for (int i = 0; i < n; ++i) tree.Write("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(i), "");
}

TEST(TopTest, TopOfTheCapture) {
  // Resets the fallback notice state so the WARN line below is counted from a known start.
  ResetFallbackNoticesForTest();
  test::HostTree tree;
  // The native reader reports two more than the files listed, as ls -f does by also printing . and
  // ..: 28 entries give 30, and 731's 5 give 7.
  FdDir(tree, 710, 28);
  FdDir(tree, 731, 5);
  // 739 ended before its descriptors were counted (the listing pipeline prints 0
  // for it). The descriptor directories of 688 and 749 cannot be listed: their
  // pipelines run, and 749's gets no answer at all.
  tree.Write("/proc/688/fd", "");
  // Both fd paths are plain files, so listing them fails with ENOTDIR and the shell pipeline runs
  // instead; 688's answer of 12 is used as printed.
  tree.Write("/proc/749/fd", "");
  test::FakeCmdRunner runner;
  runner.AnswerOutput(std::string(kTopPipeline), Capture());
  runner.AnswerOutput("ls -f /proc/688/fd/|wc -l", "12\n");
  runner.AnswerOutput("grep 'Name:' /proc/731/status |awk '{print $2}'", "procmon_long_wo\n");
  test::LogCapture log;

  absl::StatusOr<std::vector<TopUsage>> top = TopAt(tree.root());
  ASSERT_TRUE(top.ok()) << top.status();
  // 749 is absent: its pipeline failed, so the row is dropped rather than reported with some
  // count.
  EXPECT_EQ(*top, (std::vector<TopUsage>{{710, "clang++", "root", 25.0, 0.6, 30},
                                         {739, "clang++", "root", 25.0, 0.6, 0},
                                         {688, "clang++", "root", 20.8, 0.6, 12},
                                         {731, "procmon_long_wo", "root", 12.5, 0.0, 7}}));
  EXPECT_EQ(log.Count("[ERROR][sys][Top] exec cmd:ls -f /proc/749/fd/|wc -l failed, error:exit "
                      "status 127\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("[WARN][sys][Top] native reader failed: open " + tree.root() +
                      "/proc/688/fd: Not a directory, running: ls -f /proc/688/fd/|wc -l\n"),
            1u)
      << log.Text();
  // Five tries, failed ones included: the rows after 731 are never tried.
  std::vector<std::string> cmds = runner.commands();
  // Only 688 and 749 ran ls -f; 739's missing directory gives 0 from the native reader without any
  // command.
  EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(),
                          [](const std::string& c) { return c.starts_with("ls -f"); }),
            2);
}

TEST(TopTest, ANonDecimalPidNeverReachesAShell) {
  test::HostTree tree;
  FdDir(tree, 12, 4);
  test::FakeCmdRunner runner;
  runner.AnswerOutput(std::string(kTopPipeline), Table("$(touch${IFS}x) root 20 0 1 1 1 R 50.0 0.1 0:01.00 evil\n"
                             "  12 root 20 0 1 1 1 S 1.0 0.2 0:00.01 sshd\n"));
  test::LogCapture log;
  absl::StatusOr<std::vector<TopUsage>> top = TopAt(tree.root());
  ASSERT_TRUE(top.ok());
  // sshd's four descriptors give 6, and its name needs no lookup because it does not end in +.
  EXPECT_EQ(*top, (std::vector<TopUsage>{{12, "sshd", "root", 1.0, 0.2, 6}}));
  // The top pipeline is the only command run: the row with a non-decimal pid is dropped before any
  // command is built from it.
  EXPECT_EQ(runner.commands(), (std::vector<std::string>{std::string(kTopPipeline)}));
  EXPECT_EQ(log.Count("[ERROR][sys][Top] pid is not a decimal number: $(touch${IFS}x)\n"), 1u);
}

TEST(TopTest, ShortenedNames) {
  test::FakeCmdRunner runner;
  test::LogCapture log;
  // Not shortened: nothing runs.
  EXPECT_EQ(postProcessName("sshd", 12), "sshd");
  EXPECT_TRUE(runner.commands().empty());
  // Nothing printed, or a failure: the shortened name stays.
  runner.AnswerOutput("grep 'Name:' /proc/12/status |awk '{print $2}'", "");
  // An empty answer keeps the cut name; pid 13 has no answer, so the command fails and the cut
  // name also stays.
  EXPECT_EQ(postProcessName("kworker/R+", 12), "kworker/R+");
  EXPECT_EQ(postProcessName("kworker/R+", 13), "kworker/R+");  // no answer: exit status 127
  EXPECT_EQ(log.Count("[ERROR][sys][postProcessName] exec cmd:grep 'Name:' /proc/13/status "
                      "|awk '{print $2}' failed, error:exit status 127\n"),
            1u)
      << log.Text();
}

TEST(TopTest, TopFailsWithItsPipeline) {
  test::FakeCmdRunner runner;
  test::LogCapture log;
  // The runner has no answer for the top pipeline, so Top returns the runner's error and logs it
  // once.
  absl::StatusOr<std::vector<TopUsage>> top = Top();
  EXPECT_EQ(top.status().message(), "exit status 127");
  EXPECT_EQ(log.Count("[ERROR][sys][Top] exec cmd:top -bn1|head -20 failed, error:exit status "
                      "127\n"),
            1u);
}

}  // namespace
}  // namespace host
