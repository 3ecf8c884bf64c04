/*
 * Tests the per-process readers against the procmon fixture, scratch HostTrees and the running
 * test process. ParsePidStat, ParseCmdline and ParseBootTime parse raw /proc text. The Read*,
 * count and list functions read one pid under a root and return errors that IsProcessGone marks
 * when the process's files are missing. CpuPercent, MemoryPercent, RssBytes and CreateTimeMs
 * derive figures from parsed counters, and MeasureCpuPercent reads stat twice around a sleep taken
 * through the test clock.
 */
#include "host/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "support/host_tree.h"
#include "support/paths.h"
#include "support/test_clock.h"

namespace host {
namespace {

using std::chrono::seconds;

std::string Root() { return test::FixtureRoot("procmon"); }

// A real stat line of this kind of host; the fields the agent uses are 3, 4, 14,
// 15, 22 and 24.
constexpr std::string_view kCatStat =
    "2427 (cat) R 2425 2425 28279 0 -1 4194304 99 0 0 0 7 3 0 0 20 0 1 0 887490 3133440 394 "
    "18446744073709551615 94317266878464 94317266898345 140721642218304 0 0 0 0 0 0 0 0 0 17 1 0 "
    "0 0 0 0 94317266914352 94317266915968 94317413609472 140721642224071 140721642224091 "
    "140721642224091 140721642225643 0\n";

TEST(ProcessTest, ParsesStatLines) {
  absl::StatusOr<PidStat> cat = ParsePidStat(kCatStat);
  ASSERT_TRUE(cat.ok()) << cat.status();
  // PidStat holds, in order, pid, comm, state, ppid, utime, stime, starttime and resident pages.
  EXPECT_EQ(*cat, (PidStat{2427, "cat", 'R', 2425, 7, 3, 887490, 394}));

  // The command name may hold blanks and parentheses: fields count from the last ")".
  absl::StatusOr<PidStat> odd =
      ParsePidStat("700 ((sd-pam) x) S 1 700 700 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 300 0 12 0\n");
  ASSERT_TRUE(odd.ok()) << odd.status();
  EXPECT_EQ(odd->Comm, "(sd-pam) x");
  EXPECT_EQ(odd->State, 'S');
  EXPECT_EQ(odd->Ppid, 1);
  EXPECT_EQ(odd->Starttime, 300u);
  EXPECT_EQ(odd->RssPages, 12);
}

TEST(ProcessTest, RefusesBrokenStatLines) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "stat: no command name in parentheses"},
      {"12 cat S 1 2 3", "stat: no command name in parentheses"},
      {"12 (cat) S 1 12 12 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 300 0",  // cut before rss
       "stat: 23 fields, want at least 24"},
      {"12 (cat) S x 12 12 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 300 0 5", "parsing \"x\": invalid syntax"},
      {"12 (cat) SS 1 12 12 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 300 0 5", "stat: bad state SS"},
  };
  // Each broken line has its own message: no parenthesised name, too few fields when the line
  // stops before rss, a ppid that is not a number, and a state of more than one letter.
  for (const Case& c : cases) {
    absl::StatusOr<PidStat> got = ParsePidStat(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().message(), c.error) << c.text;
  }
}

TEST(ProcessTest, SplitsCommandLinesAtNulBytes) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string text;
    Args want;
  } cases[] = {
      {"", {}},
      {std::string("/usr/sbin/nginx\0-g\0daemon off;\0", 31), {"/usr/sbin/nginx", "-g", "daemon off;"}},
      {"nginx: worker process", {"nginx: worker process"}},  // rewritten, no final NUL
      {std::string("a\0\0", 3), {"a", ""}},
  };
  // A final NUL ends the last argument rather than opening an empty one, but an empty argument
  // between two NULs is kept, so "a\0\0" gives "a" and "".
  for (const Case& c : cases) EXPECT_EQ(ParseCmdline(c.text), c.want) << c.text;
}

TEST(ProcessTest, ReadsTheBootTime) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nbtime 1699990000\nprocesses 5\n").value(), 1699990000);
  EXPECT_FALSE(ParseBootTime("cpu  1 2 3\n").ok());
  EXPECT_FALSE(ParseBootTime("btime soon\n").ok());
  EXPECT_EQ(BootTime(Root()).value(), 1699990000);
}

TEST(ProcessTest, ComputesSharesFromCounters) {
  PidStat before{1, "x", 'R', 0, 100, 50, 0, 0};
  PidStat after{1, "x", 'R', 0, 200, 100, 0, 0};
  // Worked: user rises by 100 and system by 50, so 150 ticks divided by 100 and by the 1.0 window,
  // times 100, gives 150. A window of 2.0 halves that. Counters that went down, and a zero window,
  // give 0 instead of a negative or infinite share.
  EXPECT_DOUBLE_EQ(CpuPercent(before, after, 100, 1.0), 150);  // busy on one and a half CPUs
  EXPECT_DOUBLE_EQ(CpuPercent(before, after, 100, 2.0), 75);
  EXPECT_EQ(CpuPercent(after, before, 100, 1.0), 0);  // a reused id
  EXPECT_EQ(CpuPercent(before, after, 100, 0), 0);

  // 524288 over 2048 is a quarter only when the first value is bytes and the second kB, giving 25.
  // A zero total gives 0 instead of dividing by zero.
  EXPECT_DOUBLE_EQ(MemoryPercent(512 * 1024, 2048), 25);
  EXPECT_EQ(MemoryPercent(512 * 1024, 0), 0);
  // 3 pages of 4096 bytes make 12288.
  EXPECT_EQ(RssBytes(PidStat{1, "x", 'R', 0, 0, 0, 0, 3}, 4096), 12288);
  // Worked: 250050 ticks at 100 per second are 2500.5 s after boot time 1699990000. That is
  // 1699992500.5 s, or 1699992500500 ms.
  EXPECT_EQ(CreateTimeMs(PidStat{1, "x", 'R', 0, 0, 0, 250050, 0}, 1699990000, 100),
            1699992500500);
}

TEST(ProcessTest, ListsTheFixtureProcesses) {
  absl::StatusOr<std::vector<int32_t>> pids = ListPids(Root());
  ASSERT_TRUE(pids.ok()) << pids.status();
  std::sort(pids->begin(), pids->end());
  // 600 appears because its directory is listed, even though its files are gone.
  EXPECT_EQ(*pids,
            (std::vector<int32_t>{1, 2, 15, 18, 410, 411, 520, 521, 530, 540, 550, 600, 700}));
  EXPECT_FALSE(ListPids("/nonexistent-root").ok());
}

TEST(ProcessTest, ReadsOneProcess) {
  EXPECT_EQ(ReadCmdline(Root(), 520).value(),
            (std::vector<std::string>{"python3", "app.py", "--config", "config.yaml"}));
  // An empty cmdline, as a kernel thread has, gives no arguments rather than an error.
  EXPECT_TRUE(ReadCmdline(Root(), 15).value().empty());  // kernel thread

  absl::StatusOr<PidStat> nginx = ReadPidStat(Root(), 410);
  ASSERT_TRUE(nginx.ok()) << nginx.status();
  EXPECT_EQ(nginx->State, 'S');
  EXPECT_EQ(nginx->Ppid, 1);
  // Resident pages are scaled by the page size of the host running the test, not by a fixed 4096.
  EXPECT_EQ(ReadRssBytes(Root(), 410).value(), 2048 * PageSize());
  EXPECT_EQ(ReadCreateTimeMs(Root(), 410).value(),
            1699990000000 + int64_t{250000} * 1000 / ClockTicks());

  // Four links; fd/7 is a plain file whose link cannot be read.
  EXPECT_EQ(NumOpenFiles(Root(), 410).value(), 4);
  EXPECT_EQ(NumOpenFiles(Root(), 411).value(), 2);
}

TEST(ProcessTest, CountsFdEntriesAsAnUnsortedListingDoes) {
  // The listing holds "." and "..", and the plain file fd/7 as well.
  EXPECT_EQ(CountFdEntries(Root(), 410).value(), 7);
  EXPECT_EQ(CountFdEntries(Root(), 411).value(), 4);
  // An fd directory that is missing reads as a gone process, the same as the other readers.
  EXPECT_TRUE(IsProcessGone(CountFdEntries(Root(), 600).status()));
  test::HostTree t;
  t.Write("/proc/5/fd", "");  // not a directory: a failure of another kind
  absl::Status st = CountFdEntries(t.root(), 5).status();
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(IsProcessGone(st)) << st;
}

TEST(ProcessTest, AProcessThatEndedReadsAsGone) {
  // 600 was listed, and its files are gone; 999 was never there.
  for (int32_t pid : {600, 999}) {
    absl::Status errors[] = {ReadCmdline(Root(), pid).status(), ReadPidStat(Root(), pid).status(),
                             NumOpenFiles(Root(), pid).status(),
                             ReadCreateTimeMs(Root(), pid).status()};
    for (const absl::Status& st : errors) {
      EXPECT_TRUE(IsProcessGone(st)) << pid << ": " << st;
      // A gone error carries the "no such file or directory" text, and the message also names the
      // path that was opened under the root.
      EXPECT_NE(st.message().find("no such file or directory"), absl::string_view::npos);
    }
  }
  EXPECT_EQ(ReadCmdline(Root(), 600).status().message(),
            "open " + Root() + "/proc/600/cmdline: no such file or directory");
}

TEST(ProcessTest, OtherReadErrorsAreNotGone) {
  test::HostTree t;
  t.MakeDir("/proc/5/cmdline");  // a directory: reading it fails with EISDIR
  absl::Status st = ReadCmdline(t.root(), 5).status();
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(IsProcessGone(st)) << st;
}

TEST(ProcessTest, ReadsThisProcess) {
  const int32_t self = static_cast<int32_t>(::getpid());
  absl::StatusOr<PidStat> stat = ReadPidStat("/", self);
  ASSERT_TRUE(stat.ok()) << stat.status();
  EXPECT_EQ(stat->Pid, self);
  EXPECT_GT(stat->RssPages, 0);
  EXPECT_GE(NumOpenFiles("/", self).value(), 3);  // at least the standard streams
  EXPECT_FALSE(ReadCmdline("/", self).value().empty());
}

TEST(ProcessTest, MeasuresOverTheClockWindow) {
  test::TestClock clock;  // the window passes at once; the fixture's counters stand still
  // The test clock returns from the sleep at once, so both reads see the same fixture counters and
  // the share is 0. The one recorded sleep is the requested window.
  EXPECT_EQ(MeasureCpuPercent(Root(), 410, seconds(1)).value(), 0);
  ASSERT_EQ(clock.sleeps().size(), 1u);
  EXPECT_EQ(clock.sleeps()[0], seconds(1));

  // Once the clock is stopped, the sleep fails and the measurement returns that error instead of a
  // share. A pid whose files are gone still fails as gone.
  clock.Stop();
  absl::StatusOr<double> stopped = MeasureCpuPercent(Root(), 410, seconds(1));
  EXPECT_EQ(stopped.status().message(), "measurement interrupted");
  EXPECT_TRUE(IsProcessGone(MeasureCpuPercent(Root(), 600, seconds(1)).status()));
}

}  // namespace
}  // namespace host
