/*
 * Tests the ss-based socket summaries. PortPipeline and kSocketSummaryPipeline are shell pipelines
 * run through the command runner, and ParsePortCount and ParseSocketStatSummary read their output.
 * SocketStatSummaryAt prefers the native /proc/net readers and falls back to the pipeline with one
 * warning. FakeCmdRunner answers commands from captured files or from canned results, and
 * LogCapture checks the exact log lines.
 */
#include "host/ss.h"

#include <gtest/gtest.h>

#include "core/file.h"
#include "host/native_fallback.h"
#include "support/fake_cmd_runner.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace host {
namespace {

std::string Tools(const std::string& name) { return test::FixtureRoot("tools") + "/" + name; }

using Counts = std::map<std::string, int64_t>;

TEST(SsTest, PortPipelineIsTheAgentsOwn) {
  // $(NF-1) is the local-address column of ss output. The pattern anchors ":8080" at its end, so
  // ports such as 18080 or 80800 do not match.
  EXPECT_EQ(PortPipeline(8080), "ss -tlnua 2>/dev/null|awk '$(NF-1)~/:8080$/'|wc -l");
}

TEST(SsTest, PortCountReadsTheTrimmedNumber) {
  struct Case {
    const char* out;
    double want;
  } cases[] = {{"3\n", 3}, {"  0 \n", 0}, {"", 0}, {"wc: oops\n", 0}, {"1\n2\n", 0}};
  // Only a single number, once blanks are trimmed, counts. Empty text, words, or more than one
  // line give 0.
  for (const Case& c : cases) EXPECT_EQ(ParsePortCount(c.out), c.want) << c.out;
}

TEST(SsTest, SummaryKeepsTheThreeStates) {
  struct Case {
    const char* out;
    Counts want;
  } cases[] = {
      {"", {{"ESTAB", 0}, {"TIME-WAIT", 0}, {"CLOSE-WAIT", 0}}},
      {"LISTEN 4\nESTAB 2\nCLOSE-WAIT 1\nFIN-WAIT-2 1\nTIME-WAIT 47\n",
       {{"ESTAB", 2}, {"TIME-WAIT", 47}, {"CLOSE-WAIT", 1}}},
      // A line with one field is ignored; a count that does not read is 0.
      {"ESTAB\nTIME-WAIT many\nCLOSE-WAIT 3", {{"ESTAB", 0}, {"TIME-WAIT", 0}, {"CLOSE-WAIT", 3}}},
  };
  // The result always holds the three states, each at 0 when absent, and any other state in the
  // input is dropped.
  for (const Case& c : cases) EXPECT_EQ(ParseSocketStatSummary(c.out), c.want) << c.out;
}

TEST(SsTest, SummaryOfTheCapturedPipelineOutput) {
  absl::StatusOr<std::string> out = core::ToString(Tools("ss-tan-summary.txt"));
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(ParseSocketStatSummary(*out), (Counts{{"ESTAB", 2}, {"TIME-WAIT", 47}, {"CLOSE-WAIT", 1}}));
}

TEST(SsTest, SummaryRunsThePipelineOverTheCapture) {
  test::FakeCmdRunner runner;
  runner.ReplaceTool("ss -tan", Tools("ss-tan.txt"));
  absl::StatusOr<Counts> got = SocketStatSummaryByPipeline();
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, (Counts{{"ESTAB", 2}, {"TIME-WAIT", 47}, {"CLOSE-WAIT", 1}}));
  EXPECT_EQ(runner.commands(), std::vector<std::string>{std::string(kSocketSummaryPipeline)});
}

TEST(SsTest, SummaryFailuresAreLogged) {
  test::FakeCmdRunner runner;
  test::LogCapture log;
  const std::string cmd(kSocketSummaryPipeline);
  core::CmdResult failed;
  failed.status = absl::UnknownError("exit status 1");
  runner.Answer(cmd, failed);
  absl::StatusOr<Counts> got = SocketStatSummaryByPipeline();
  EXPECT_EQ(got.status().message(), "exit status 1");
  EXPECT_EQ(log.Count("[ERROR][sys][SocketStatSummary] exec cmd:" + cmd +
                      " failed, error:exit status 1\n"),
            1u)
      << log.Text();

  // A time-out whose kill worked still reads what came before it.
  core::CmdResult late;
  // A timed-out run that still produced output is not an error: the output is parsed and only a
  // timeout line is logged.
  late.timed_out = true;
  late.out = "ESTAB 7\n";
  runner.Answer(cmd, late);
  got = SocketStatSummaryByPipeline();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["ESTAB"], 7);
  EXPECT_EQ(log.Count("[ERROR][sys][SocketStatSummary] exec cmd:" + cmd + " timeout, killed\n"),
            1u);
}

TEST(SsTest, SummaryFromTheSocketTables) {
  test::FakeCmdRunner runner;  // nothing may run
  absl::StatusOr<Counts> got = SocketStatSummaryAt(test::FixtureRoot("sockets"));
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, (Counts{{"ESTAB", 4}, {"TIME-WAIT", 1}, {"CLOSE-WAIT", 1}}));
  // The sockets fixture has readable tables, so the native reader answers and the recorded command
  // list stays empty.
  EXPECT_TRUE(runner.commands().empty());
}

TEST(SsTest, SummaryFallsBackToThePipelineWithOneWarning) {
  // Clears the record of warnings already given, so this test sees the fallback warning regardless
  // of earlier tests.
  ResetFallbackNoticesForTest();
  test::TempDir no_proc;
  test::FakeCmdRunner runner;
  runner.ReplaceTool("ss -tan", Tools("ss-tan.txt"));
  test::LogCapture log;
  for (int pass = 0; pass < 2; ++pass) {
    absl::StatusOr<Counts> got = SocketStatSummaryAt(no_proc.path());
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, (Counts{{"ESTAB", 2}, {"TIME-WAIT", 47}, {"CLOSE-WAIT", 1}}));
  }
  EXPECT_EQ(runner.commands(), std::vector<std::string>(2, std::string(kSocketSummaryPipeline)));
  // Both passes run the pipeline, but the warning is logged once. It quotes the native reader's
  // error, with the table path under the given root.
  EXPECT_EQ(log.Count("[WARN][sys][SocketStatSummary] native reader failed: open " +
                      no_proc.path() + "/proc/net/tcp: No such file or directory, running: " +
                      std::string(kSocketSummaryPipeline) + "\n"),
            1u)
      << log.Text();
}

}  // namespace
}  // namespace host
