/*
 * Tests ProcessMetricsSafeWith, the pass that turns a list of watched names into samples, over a
 * fake /proc built by Scene. Each pass matches pids by name and sends one name-level liveness
 * sample. For each pid it then sends open files, elapsed time, CPU from a table filled elsewhere,
 * memory percentage, rss and liveness. A per-name history record persists between passes in a
 * Scene. It counts newly seen pids, puts a name to sleep (pid tag -1) when too many appear, wakes
 * it, and expires. The test clock moves only on Advance, so these timings are checked exactly.
 */
#include "collect/process_metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "host/process.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::seconds;

// Written as btime, so elapsed time is now − (kBootTime + kStartTicks / ClockTicks()). At 100
// ticks per second that is 1700000000 − 1699990005 = 9995 s.
constexpr int64_t kBootTime = 1699990000;
constexpr int64_t kStartTicks = 500;
// rss is kRssPages × PageSize(). With 4096-byte pages that is 1 MiB, which is 0.0977% of the 1 GiB
// host and is sent as 0.1 after one-decimal rounding.
constexpr int64_t kRssPages = 256;

// A host with 1 GiB of memory and processes written by Add.
class Scene {
 public:
  Scene() {
    // MemTotal of 1048576 kB is the 1 GiB denominator of memory.usage.
    tree_.Write("/proc/stat", "cpu  1 2 3 4\nbtime " + std::to_string(kBootTime) + "\n");
    tree_.Write("/proc/meminfo", "MemTotal:        1048576 kB\nMemFree:          524288 kB\n");
  }

  // A process with `cmdline` (NUL-separated), three open descriptors and the
  // standard start time and resident size.
  void Add(int pid, std::string_view cmdline) const {
    const std::string dir = "/proc/" + std::to_string(pid);
    tree_.Write(dir + "/cmdline", cmdline);
    // In this stat line utime and stime are 5 each, field 22 is the start time in ticks and field
    // 24 is the resident page count.
    tree_.Write(dir + "/stat", std::to_string(pid) +
                                   " (w) S 1 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 " +
                                   std::to_string(kStartTicks) + " 1000 " +
                                   std::to_string(kRssPages) + " 0\n");
    tree_.MakeDir(dir + "/fd");
    for (int fd = 0; fd < 3; ++fd) {
      // Three links under fd make the open.file sample 3.
      std::filesystem::create_symlink("/dev/null", tree_.Path(dir + "/fd/" + std::to_string(fd)));
    }
  }
  // Leaves the process's directory empty, as a process that ended after the listing.
  void Vanish(int pid) const {
    // Only the contents are removed, so the pid still appears in the listing while its files
    // cannot be opened.
    for (const auto& e : std::filesystem::directory_iterator(tree_.Path("/proc/" + std::to_string(pid)))) {
      std::filesystem::remove_all(e.path());
    }
  }
  const std::string& Root() const { return tree_.root(); }
  void Remove(int pid) const { std::filesystem::remove_all(tree_.Path("/proc/" + std::to_string(pid))); }
  // `pids` are w workers: /opt/bin/w --id <pid>.
  void Workers(std::initializer_list<int> pids) const {
    // The 16-byte prefix is "/opt/bin/w", NUL, "--id", NUL. The base name "w" is what a type 1
    // entry matches.
    for (int pid : pids) Add(pid, std::string("/opt/bin/w\0--id\0", 16) + std::to_string(pid) + '\0');
  }

  // Every pass reuses this Scene's history, CPU table and gauge, so state carries from one pass to
  // the next.
  Samples Pass() { return ProcessMetricsSafeWith({tree_.root(), watched, history, cpu, alive}); }
  std::shared_ptr<ProcHistoryWithName> Record(const std::string& name) {
    // Null when the table has no record for the name, including once the record has expired.
    return history.Get(name).value_or(nullptr);
  }

  test::TestClock clock{test::TestClock::Mode::kInstant};
  MonitorProcessList watched;
  ProcessDataTable history{kRecordLifetime, kRecordSweep};
  ProcessCPUMap cpu;
  metrics::GaugeVec alive{{"sys", "host", "process_alive", ""}, {"process", "pid"}};

 private:
  test::HostTree tree_;
};

struct Seen {
  std::string metric, tags;
  double value;
  // Comparable triple; the printer below makes a failing EXPECT_EQ show metric{tags}=value.
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.metric << "{" << s.tags << "}=" << s.value;
}

std::vector<Seen> Seq(const Samples& s) {
  std::vector<Seen> out;
  for (const metrics::MetricValue& v : s.value()) out.push_back({v.Metric, v.Tags, v.Value});
  return out;
}

std::set<std::string> TagSet(const Samples& s) {
  std::set<std::string> tags;
  for (const metrics::MetricValue& v : s.value()) tags.insert(v.Tags);
  return tags;
}

// Pid 12's base name is "other", so it never matches "w".
TEST(ProcessMetricsTest, FirstPassOfANewNameWithTwoProcesses) {
  Scene s;
  s.Workers({10, 11});
  s.Add(12, std::string("/usr/bin/other\0", 15));
  s.watched = {{"w", 1}};
  // 12.34 is sent as 12.3. Pid 11's missing entry drops only its cpu.usage sample and logs the
  // table's error once.
  s.cpu.Add(10, 12.34);  // 11 has not been measured yet
  test::LogCapture log;

  const double etime = 1700000000 - (kBootTime + kStartTicks / host::ClockTicks());
  const double rss = kRssPages * host::PageSize();
  const double mem = metrics::RoundOneDecimal(100 * rss / (1048576.0 * 1024));
  const std::string t10 = "process=w,pid=10,type=cmd", t11 = "process=w,pid=11,type=cmd";
  // Order: the name-level liveness sample without a pid, then six samples per pid in pid order.
  EXPECT_EQ(Seq(s.Pass()), (std::vector<Seen>{
                               {"sys.host.process.alive", "process=w,type=cmd", 1},
                               {"sys.host.process.open.file", t10, 3},
                               {"sys.host.process.etime", t10, etime},
                               {"sys.host.process.cpu.usage", t10, 12.3},
                               {"sys.host.process.memory.usage", t10, mem},
                               {"sys.host.process.rss", t10, rss},
                               {"sys.host.process.alive", t10, 1},
                               {"sys.host.process.open.file", t11, 3},
                               {"sys.host.process.etime", t11, etime},
                               {"sys.host.process.memory.usage", t11, mem},
                               {"sys.host.process.rss", t11, rss},
                               {"sys.host.process.alive", t11, 1},
                           }));
  EXPECT_EQ(log.Count("[ERROR][funcs][ProcessMetricsSafe] collect sys.host.process.cpu.usage "
                      "failed, err: [getProcessStat] GProcessCPUMap no this pid\n"),
            1u)
      << log.Text();
  EXPECT_EQ(s.alive.Get({"w", "10"}), 1);
  EXPECT_EQ(s.alive.Get({"w", "11"}), 1);
  EXPECT_EQ(log.Count("[INFO][ProcessMetricsSafe] start\n"), 1u);
  EXPECT_EQ(log.Count("[INFO]MonitorProcesses [{ProcessName:\"w\" ProcessType:1}]\n"), 1u);
  EXPECT_EQ(log.Count("[INFO]monitorProcess ProcessName:\"w\" ProcessType:1\n"), 1u);
  EXPECT_EQ(log.Count("[INFO][ProcessMetricsSafe] end\n"), 1u);
  // A record with matches is kept after its first pass.
  ASSERT_NE(s.Record("w"), nullptr);  // put into the table
}

// With no match, only a liveness sample of 0 is sent, tagged type=arg for type 2. The gauge gets
// an empty pid label, and the record created for the name is not stored.
TEST(ProcessMetricsTest, ANameWithoutProcessesGivesOneSample) {
  Scene s;
  s.Workers({10});
  s.watched = {{"ghost", 2}};
  test::LogCapture log;
  EXPECT_EQ(Seq(s.Pass()),
            (std::vector<Seen>{{"sys.host.process.alive", "process=ghost,type=arg", 0}}));
  EXPECT_EQ(s.alive.Get({"ghost", ""}), 0);
  EXPECT_EQ(log.Count("[INFO][funcs][ProcessMetricsSafe] get process bytes empty: ghost\n"), 1u);
  EXPECT_EQ(s.Record("ghost"), nullptr);  // a new record is dropped
}

TEST(ProcessMetricsTest, AnUnstableNameSleepsThenWakes) {
  Scene s;
  s.watched = {{"w", 1}};
  s.Workers({10, 11});
  // A first pass records pids 10 and 11 without counting them as new.
  s.Pass();  // the first pass only learns 10 and 11
  EXPECT_EQ(s.Record("w")->newThreadNum, 0);

  s.Workers({20, 21, 22, 23, 24, 25});  // six new ids
  Samples second = s.Pass();
  // Six new ids exceed the threshold of 5. This pass still sends real ids, and the sleep begins on
  // the next one.
  EXPECT_EQ(s.Record("w")->newThreadNum, 6);
  EXPECT_FALSE(TagSet(second).contains("process=w,pid=-1,type=cmd"));

  // The next pass sleeps: every sample carries -1, the first one the sleeping tag.
  test::LogCapture log;
  // All eight ids (10, 11, 20–25) are known by now, so the record falls asleep at the start of
  // this pass and wakes at its end, resetting newThreadNum to 0. The sleeping tag puts pid first,
  // unlike the tags of the other samples.
  Samples third = s.Pass();
  EXPECT_EQ(third->front().Tags, "pid=-1,process=w,type=cmd");
  EXPECT_EQ(TagSet(third),
            (std::set<std::string>{"pid=-1,process=w,type=cmd", "process=w,pid=-1,type=cmd"}));
  EXPECT_EQ(log.Count("[INFO][funcs][getProcRecordByName] thread num more than threshold: 5, "
                      "process tag be set as -1, name: w\n"),
            1u);
  // Every id was known, so it woke at the end of the same pass.
  EXPECT_EQ(log.Count("[INFO][funcs][ProcessMetricsSafe] process recovery from sleep state, "
                      "Name: w, stable proc num 8, sleep 1700000000\n"),
            1u)
      << log.Text();
  EXPECT_TRUE(s.Record("w")->status);
  EXPECT_EQ(s.Record("w")->newThreadNum, 0);

  // Awake, but real ids come back only 180 s after it was last found unstable.
  s.clock.Advance(seconds(179));
  EXPECT_EQ(TagSet(s.Pass()).count("process=w,pid=10,type=cmd"), 0u);
  s.clock.Advance(seconds(1));
  Samples awake = s.Pass();
  // The liveness sample sent before the ids carries the tag the last pass left.
  EXPECT_EQ(awake->front().Tags, "process=w,pid=-1,type=cmd");
  // The first sample is dropped so that only the per-pid samples are checked.
  awake->erase(awake->begin());
  EXPECT_TRUE(TagSet(awake).contains("process=w,pid=10,type=cmd"));
  EXPECT_FALSE(TagSet(awake).contains("process=w,pid=-1,type=cmd"));
}

// Five new ids equal the threshold without exceeding it, so the name stays awake and pid 24 is
// sent with its real id.
TEST(ProcessMetricsTest, FiveNewIdsAreStillStable) {
  Scene s;
  s.watched = {{"w", 1}};
  s.Workers({10});
  s.Pass();
  s.Workers({20, 21, 22, 23, 24});
  s.Pass();
  Samples next = s.Pass();
  EXPECT_TRUE(s.Record("w")->status);
  EXPECT_TRUE(TagSet(next).contains("process=w,pid=24,type=cmd"));
}

TEST(ProcessMetricsTest, ANewIdWhileAsleepKeepsItAsleep) {
  Scene s;
  s.watched = {{"w", 1}};
  s.Workers({10});
  s.Pass();
  s.Workers({20, 21, 22, 23, 24, 25});
  s.Pass();
  // A pid first seen while asleep is neither counted nor learned in that pass, so newThreadNum
  // stays 6 and the name stays asleep.
  s.Workers({30});  // unknown while it sleeps
  s.Pass();
  EXPECT_FALSE(s.Record("w")->status);
  EXPECT_EQ(s.Record("w")->newThreadNum, 6);  // not counted while asleep
  s.clock.Advance(seconds(300));
  // Asleep again at the start (sleepTime renewed), awake at the end: every id known.
  s.Pass();
  // The pass 300 s later renews sleepTime at its start and wakes at its end, once 30 is known. The
  // 180 s wait counts from the renewal, so pid 30 is still hidden on the next pass.
  EXPECT_EQ(s.Record("w")->sleepTime, 1700000300);
  EXPECT_TRUE(s.Record("w")->status);
  // Real ids wait 180 s from the renewal.
  EXPECT_EQ(TagSet(s.Pass()).count("process=w,pid=30,type=cmd"), 0u);
}

TEST(ProcessMetricsTest, IdsAndRecordsExpire) {
  Scene s;
  s.watched = {{"w", 1}};
  s.Workers({10});
  s.Pass();
  s.Pass();
  EXPECT_EQ(s.Record("w")->newThreadNum, 0);
  // An id unseen for more than 3600 s leaves the known set, so 10 counts as new again and
  // newThreadNum becomes 1.
  s.clock.Advance(seconds(3601));  // 10 was last seen more than an hour ago
  s.Pass();
  EXPECT_EQ(s.Record("w")->newThreadNum, 1);

  s.Remove(10);
  s.Pass();  // no match: the record stays with its last lifetime
  ASSERT_NE(s.Record("w"), nullptr);
  s.clock.Advance(seconds(28800));
  // Expiry shows at lookup alone, 28800 s after the last pass, with no further pass needed.
  EXPECT_EQ(s.Record("w"), nullptr);
}

TEST(ProcessMetricsTest, AProcessThatEndsDuringThePassIsSkipped) {
  Scene s;
  s.watched = {{"w", 1}};
  s.Workers({10, 13});
  // The empty cmdline matches nothing. Pid 13's open failure is logged and the pid skipped,
  // leaving only pid 10 and the name-level sample.
  s.Add(11, "");  // a zombie: no command line
  s.Vanish(13);   // listed, then gone before it was read
  test::LogCapture log;
  EXPECT_EQ(TagSet(s.Pass()),
            (std::set<std::string>{"process=w,type=cmd", "process=w,pid=10,type=cmd"}));
  EXPECT_EQ(log.Count("[ERROR][funcs][getInfoByProcName] failed: open " + s.Root() +
                      "/proc/13/cmdline: no such file or directory\n"),
            1u)
      << log.Text();
}

TEST(ProcessMetricsTest, FailuresOfTheWholePass) {
  test::TestClock clock(test::TestClock::Mode::kInstant);
  test::HostTree empty;
  ProcessDataTable history{kRecordLifetime, kRecordSweep};
  ProcessCPUMap cpu;
  metrics::GaugeVec alive{{"sys", "host", "process_alive", ""}, {"process", "pid"}};
  MonitorProcessList watched{{"w", 1}};
  test::LogCapture log;
  // Without /proc the pass returns an empty sample list rather than no value, and it logs the
  // listing error.
  Samples s = ProcessMetricsSafeWith({empty.root(), watched, history, cpu, alive});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->empty());
  EXPECT_EQ(log.Count("[ERROR][ProcessMetricsSafe] get all process info failed, err: open " +
                      empty.root() + "/proc: No such file or directory\n"),
            1u)
      << log.Text();
}

TEST(ProcessMetricsTest, RegistersTheLivenessGauge) {
  metrics::Registry registry;
  // The name is registered with underscores. A second registration into the same registry fails.
  ASSERT_TRUE(RegisterProcessGauges(registry).ok());
  EXPECT_TRUE(registry.IsRegistered("sys_host_process_alive"));
  EXPECT_EQ(ProcessAliveGauge().label_names(), (std::vector<std::string>{"process", "pid"}));
  EXPECT_FALSE(RegisterProcessGauges(registry).ok());
}

}  // namespace
}  // namespace collect
