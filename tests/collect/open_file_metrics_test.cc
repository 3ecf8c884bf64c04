/*
 * Tests OpenFileNumAt. It reads the used count from /proc/sys/fs/file-nr, the system maximum from
 * file-max, and a "* hard nofile" limit from /etc/security/limits.conf under a root. It reports
 * used, used percent and the smaller of the two maxima, setting gauges as it goes. WriteFiles can
 * leave any file out or put a directory in place of the limits file, so each read and parse
 * failure can be caused alone.
 */
#include "collect/open_file_metrics.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/log_capture.h"

namespace collect {
namespace {

using test::HostTree;

// Stands for a directory where the limits file should be: a file that exists but
// cannot be read.
constexpr const char* kDirectory = "<directory>";

// Writes the files that are not null.
void WriteFiles(const HostTree& t, const char* nr, const char* max, const char* limits) {
  if (nr) t.Write("/proc/sys/fs/file-nr", nr);
  if (max) t.Write("/proc/sys/fs/file-max", max);
  // A pointer comparison with kDirectory, not the string content, chooses the directory case.
  if (limits == kDirectory) {
    t.MakeDir("/etc/security/limits.conf");
  } else if (limits) {
    t.Write("/etc/security/limits.conf", limits);
  }
}

TEST(OpenFileMetricsTest, EffectiveMaximumIsTheSmallerLimit) {
  // A commented line, a line with a trailing comment, and a rule for root all leave file-max in
  // force. A larger local limit loses to the smaller global one.
  struct Case {
    const char* limits;
    double want_max;
  } cases[] = {
      {"*  hard  nofile  65535\n", 65535},          {"#*  hard  nofile  65535\n", 2465850},
      {"* hard nofile 65535 # comment\n", 2465850}, {"root hard nofile 65535\n", 2465850},
      {"* hard nofile 9999999\n", 2465850},
  };
  for (const Case& c : cases) {
    HostTree t;
    WriteFiles(t, "679\t0\t2465850\n", "2465850\n", c.limits);
    metrics::HostGauges g;
    Samples s = OpenFileNumAt(t.root(), g);
    ASSERT_TRUE(s.has_value()) << c.limits;
    ASSERT_EQ(s->size(), 3u);
    EXPECT_EQ((*s)[0].Metric, "sys.host.open.file.used");
    EXPECT_EQ((*s)[0].Value, 679);
    EXPECT_EQ((*s)[1].Metric, "sys.host.open.file.used.percent");
    EXPECT_EQ((*s)[2].Metric, "sys.host.open.file.max");
    EXPECT_EQ((*s)[2].Value, c.want_max) << c.limits;
    EXPECT_EQ(g.open_file_num_max.Get(), c.want_max);
  }
}

TEST(OpenFileMetricsTest, AMissingLimitsFileCountsAsOneWithoutTheRule) {
  HostTree t;
  // A missing limits file is not an error: the maximum is file-max's value, and nothing is logged
  // at error level.
  WriteFiles(t, "679\t0\t2465850\n", "2465850\n", nullptr);
  test::LogCapture log;
  metrics::HostGauges g;
  Samples s = OpenFileNumAt(t.root(), g);
  ASSERT_TRUE(s.has_value()) << log.Text();
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0].Value, 679);
  EXPECT_EQ((*s)[2].Metric, "sys.host.open.file.max");
  EXPECT_EQ((*s)[2].Value, 2465850);
  EXPECT_EQ(log.Count("[ERROR]"), 0u) << log.Text();
}

TEST(OpenFileMetricsTest, PercentIsARatioRoundedToOneDecimal) {
  HostTree t;
  // The percent is the plain ratio 1000/100000 = 0.01, not multiplied by 100. The sample rounds it
  // to 0.0, while the gauge keeps 0.01. An empty limits file leaves file-max as the maximum.
  WriteFiles(t, "1000 0 100000\n", "100000\n", "");
  metrics::HostGauges g;
  Samples s = OpenFileNumAt(t.root(), g);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)[1].Value, 0.0);
  EXPECT_EQ(g.open_file_used_percent.Get(), 0.01);
}

TEST(OpenFileMetricsTest, ReadsTheFixture) {
  metrics::HostGauges g;
  Samples s = OpenFileNumAt(test::FixtureRoot("host-6.18"), g);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)[0].Value, 1014);
  EXPECT_EQ((*s)[2].Value, 2465850);
}

TEST(OpenFileMetricsTest, EachFailureHasItsLine) {
  // Each row triggers one failure: a missing or empty file-nr, a non-numeric used count, a missing
  // or non-numeric file-max, an unreadable limits file, or a non-numeric or zero local limit.
  struct Case {
    const char* nr;
    const char* max;
    const char* limits;
    const char* line;
  } cases[] = {
      {nullptr, "10\n", "", "[ERROR][funcs][OpenFileNum] read /proc/sys/fs/file-nr failed, err: "},
      {"", "10\n", "",
       "[ERROR][funcs][OpenFileNum] read /proc/sys/fs/file-nr failed, err: bad mode"},
      {"x 0 1\n", "10\n", "", "[ERROR][funcs][OpenFileNum] open file used ParseFloat error: "},
      {"1 0 1\n", nullptr, "", "[ERROR][funcs][OpenFileNum] read /proc/sys/fs/file-max failed"},
      {"1 0 1\n", "y\n", "", "[ERROR][funcs][OpenFileNum] open file max global ParseFloat error"},
      {"1 0 1\n", "10\n", kDirectory,
       "[ERROR][funcs][OpenFileNum] read /etc/security/limits.conf failed, err: "},
      {"1 0 1\n", "10\n", "* hard nofile unlimited\n",
       "[ERROR][funcs][OpenFileNum] open file max local ParseFloat error: parsing \"unlimited\""},
      {"1 0 1\n", "10\n", "* hard nofile 0\n",
       "[ERROR][funcs][OpenFileNum] open file max is not positive: 0"},
  };
  for (const Case& c : cases) {
    HostTree t;
    WriteFiles(t, c.nr, c.max, c.limits);
    test::LogCapture log;
    metrics::HostGauges g;
    // Any one failure fails the whole reading, so no partial samples are sent, and its line is
    // logged once.
    EXPECT_FALSE(OpenFileNumAt(t.root(), g).has_value()) << c.line;
    EXPECT_EQ(log.Count(c.line), 1u) << log.Text();
  }
}

}  // namespace
}  // namespace collect
