/*
 * Checks the spool-volume collector. FilledDataMetricsWith returns one
 * "sys.host.filled.data.volume" sample in whole MiB and mirrors it in the fill_data_volume gauge.
 * SpoolMiBByPipeline gets the same figure from a shell pipeline. A FakeCmdRunner records commands
 * and answers them with chosen output, so the tests can tell whether a path ran a command and can
 * feed the pipeline any text.
 */
#include "collect/filled_data_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/cmd.h"
#include "support/fake_cmd_runner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace collect {
namespace {

// This is the exact command text given to AnswerOutput. The awk step truncates bytes to whole MiB,
// so 5 MiB plus 1000 bytes prints 5.
std::string DuCommand(const std::string& dir) {
  return "du -b " + core::ShellQuote(dir) + " | awk '{print int($1/1024/1024)}'";
}

TEST(FilledDataMetricsTest, MissingDirectoryIsZeroAndRunsNothing) {
  test::FakeCmdRunner runner;
  AgentGauges gauges;
  // Preset to 9 so the test shows that a missing directory resets the gauge to 0 instead of
  // leaving the old value.
  gauges.fill_data_volume.Set(9);
  // An empty path is handled like a directory that does not exist.
  for (const std::string& dir : {std::string("/nonexistent/spool"), std::string()}) {
    Samples s = FilledDataMetricsWith(dir, gauges);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ((*s)[0].Metric, "sys.host.filled.data.volume");
    EXPECT_EQ((*s)[0].Value, 0);
  }
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_EQ(gauges.fill_data_volume.Get(), 0);
}

TEST(FilledDataMetricsTest, ParsesTheToolOutput) {
  test::TempDir dir;
  test::FakeCmdRunner runner;
  test::LogCapture log;
  struct Case {
    const char* out;
    double want;
  };
  // Blanks around the number are trimmed. Empty output, "0\n3\n" and the unparsable "abc" each
  // give 0, and only "abc" is expected to log a parse error.
  for (const Case& c : {Case{"5\n", 5}, Case{" 12 \n", 12}, Case{"", 0}, Case{"0\n3\n", 0},
                        Case{"abc", 0}}) {
    SCOPED_TRACE(c.out);
    runner.AnswerOutput(DuCommand(dir.path()), c.out);
    EXPECT_EQ(SpoolMiBByPipeline(dir.path()), c.want);
  }
  EXPECT_NE(log.Text().find("[ERROR][funcs][ProcessMetrics] parse float failed: "
                            "strconv.ParseFloat: parsing \"abc\": invalid syntax"),
            std::string::npos)
      << log.Text();
}

TEST(FilledDataMetricsTest, MeasuresARealDirectoryWithAQuotedPath) {
  // A path with a blank and a quote: quoting keeps it one word for sh.
  test::TempDir base;
  const std::string dir = base.file("spool it's");
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir + "/1700000000", std::ios::binary);
    // One MiB of bytes, written five times and then 1000 more bytes.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 5; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    f.write(chunk.data(), 1000);  // a little more than 5 MiB rounds down
  }
  AgentGauges gauges;
  {
    test::FakeCmdRunner runner;  // measured without du
    Samples s = FilledDataMetricsWith(dir, gauges);
    EXPECT_EQ((*s)[0].Value, 5);
    EXPECT_EQ(gauges.fill_data_volume.Get(), 5);
    EXPECT_TRUE(runner.commands().empty());
  }
  // The same through the real du.
  EXPECT_EQ(SpoolMiBByPipeline(dir), 5);
}

TEST(FilledDataMetricsTest, ASpoolWithSubdirectoriesCountsWhole) {
  // du prints a line per directory; the total is the spool's volume.
  test::TempDir base;
  std::filesystem::create_directories(base.file("spool/gray"));
  {
    std::ofstream a(base.file("spool/1700000000"), std::ios::binary);
    a << std::string(3 << 20, 'x');
    std::ofstream b(base.file("spool/gray/1700000001"), std::ios::binary);
    b << std::string(2 << 20, 'x');
  }
  AgentGauges gauges;
  // 3 MiB at the top plus 2 MiB in gray gives 5, not the 2 that the subdirectory's own line shows.
  Samples s = FilledDataMetricsWith(base.file("spool"), gauges);
  EXPECT_EQ((*s)[0].Value, 5);
}

}  // namespace
}  // namespace collect
