/*
 * Tests the /proc readings behind the process collector: the parsers of a stat line and of a
 * limits file, collection from this very process, from a fixture tree under a fake root, and from
 * a process that does not exist. Collected gathers one round of metric families and maps each
 * family name to its single sample, so a reading that fails shows as a missing key. The fixture
 * test derives its expected values from the stat line's fields together with the host's clock
 * ticks and page size.
 */
#include "api/process_collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "core/clock.h"
#include "host/process.h"
#include "support/host_tree.h"

namespace api {
namespace {

// A stat line of pid 42 with the given thread count and virtual size; the command
// name holds blanks and ")" as real ones may.
std::string StatLine(const std::string& threads, const std::string& vsize) {
  // As the fixture test reads it, this line holds utime 7, stime 3, the thread count, a start of
  // 500 ticks after boot, the virtual size and 256 resident pages. The name "a) b" checks that
  // parsing resumes after the last ')'.
  return "42 (a) b) S 1 42 42 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 " + threads + " 0 500 " + vsize +
         " 256 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

// A line needs a parenthesised command name and enough fields to reach vsize. The thread count and
// vsize must be numbers, and vsize must not be negative.
TEST(ParseStatExtrasTest, Cases) {
  struct Case {
    std::string name, text;
    bool ok;
    int64_t threads;
    uint64_t vsize;
  };
  const Case cases[] = {
      {"real", StatLine("9", "123456789"), true, 9, 123456789},
      {"empty", "", false, 0, 0},
      {"no command name", "42 a S 1", false, 0, 0},
      {"truncated before vsize", "42 (a) S 1 42 42 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 9 0 500",
       false, 0, 0},
      {"threads not a number", StatLine("x", "1"), false, 0, 0},
      {"negative vsize", StatLine("1", "-5"), false, 0, 0},
  };
  for (const Case& c : cases) {
    absl::StatusOr<StatExtras> got = ParseStatExtras(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.name << ": " << got.status();
    if (!c.ok) continue;
    EXPECT_EQ(got->Threads, c.threads) << c.name;
    EXPECT_EQ(got->VirtualBytes, c.vsize) << c.name;
  }
}

// Only the Max open files line counts, and its soft limit is the answer, with unlimited given as
// -1. A missing line, a line without limits or a non-numeric soft limit fails.
TEST(ParseMaxOpenFilesTest, Cases) {
  const std::string header =
      "Limit                     Soft Limit           Hard Limit           Units\n";
  struct Case {
    std::string name, text;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {"real",
       header + "Max cpu time              unlimited            unlimited            seconds\n"
                "Max open files            1024                 524288               files\n"
                "Max locked memory         8388608              8388608              bytes\n",
       true, 1024},
      {"unlimited",
       header + "Max open files            unlimited            unlimited            files\n", true,
       -1},
      {"missing",
       header + "Max processes             63338                63338                processes\n",
       false, 0},
      {"no limits on the line", header + "Max open files\n", false, 0},
      {"garbage limit",
       header + "Max open files            lots                 x                    files\n",
       false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    absl::StatusOr<int64_t> got = ParseMaxOpenFiles(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.name << ": " << got.status();
    if (c.ok) EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Values of the collector's families by name, from one gathering.
std::map<std::string, double> Collected(const ProcessCollector& collector) {
  std::vector<metrics::MetricFamily> families;
  collector.Collect(families);
  std::map<std::string, double> out;
  for (const metrics::MetricFamily& f : families) {
    // Each family is expected to carry exactly one sample.
    EXPECT_EQ(f.samples.size(), 1u) << f.name;
    if (!f.samples.empty()) out[f.name] = f.samples[0].value;
  }
  return out;
}

// On this process every reading succeeds, so each family name appears once. Values are checked
// only for plausibility, e.g. virtual size above resident size and the fd limit at least the open
// count.
TEST(ProcessCollectorTest, ReadsPlausibleValuesOfThisProcess) {
  ProcessCollector collector;
  std::map<std::string, double> v = Collected(collector);
  std::vector<std::string> names = collector.FamilyNames();
  ASSERT_EQ(v.size(), names.size());  // every reading works on this process
  for (const std::string& name : names) EXPECT_EQ(v.count(name), 1u) << name;

  const double now = std::chrono::duration<double>(core::Now().time_since_epoch()).count();
  EXPECT_GE(v["process_threads"], 1);
  EXPECT_GT(v["process_open_fds"], 0);
  EXPECT_GE(v["process_max_fds"], v["process_open_fds"]);
  EXPECT_GT(v["process_resident_memory_bytes"], 0);
  EXPECT_GT(v["process_virtual_memory_bytes"], v["process_resident_memory_bytes"]);
  EXPECT_GE(v["process_cpu_seconds_total"], 0);
  EXPECT_GT(v["process_start_time_seconds"], now - 24 * 3600.0);  // started today, in the past
  EXPECT_LE(v["process_start_time_seconds"], now + 1);
}

// The stand-alone getters read the same process as the collector. The create time must equal the
// collected start time truncated to whole seconds by the cast.
TEST(ProcessCollectorTest, ReadingsOfThisProcessAgree) {
  absl::StatusOr<int64_t> mem = GetMemUsage();
  absl::StatusOr<double> cpu = GetCPUPercent();
  absl::StatusOr<int64_t> created = GetCreateTime();
  absl::StatusOr<int64_t> threads = GetThreadCount();
  ASSERT_TRUE(mem.ok() && cpu.ok() && created.ok() && threads.ok());
  EXPECT_GE(*mem, 0);
  EXPECT_GE(*cpu, 0);
  EXPECT_LE(*created, core::NowUnix());
  EXPECT_GE(*threads, 1);
  std::map<std::string, double> v = Collected(ProcessCollector());
  EXPECT_EQ(*created, static_cast<int64_t>(v["process_start_time_seconds"]));
}

// Without an fd directory open_fds is absent, and the unlimited limit leaves max_fds absent too,
// so exactly five families remain.
TEST(ProcessCollectorTest, ReadsAFixtureAndLeavesOutWhatIsMissing) {
  // Stat and boot time present; no fd directory and an unlimited descriptor limit.
  test::HostTree tree;
  tree.Write("/proc/42/stat", StatLine("9", "123456789"));
  tree.Write("/proc/42/limits",
             "Max open files            unlimited            unlimited            files\n");
  tree.Write("/proc/stat", "cpu  1 2 3 4\nbtime 1699990000\n");
  // CPU seconds are (7 + 3) / ticks. The start is btime in milliseconds plus 500 ticks in
  // milliseconds, back to seconds; at 100 ticks per second that is 1699990000000 + 5000 ms, i.e.
  // 1699990005.
  const double ticks = static_cast<double>(host::ClockTicks());
  std::map<std::string, double> v = Collected(ProcessCollector(ProcessRef{tree.root(), 42}));
  EXPECT_EQ(
      v, (std::map<std::string, double>{
             {"process_cpu_seconds_total", 10 / ticks},
             {"process_resident_memory_bytes", 256.0 * host::PageSize()},
             {"process_start_time_seconds",
              static_cast<double>(1699990000000 + static_cast<int64_t>(500 * 1000 / ticks)) / 1000},
             {"process_threads", 9},
             {"process_virtual_memory_bytes", 123456789},
         }));
}

// A root with no such pid yields no families at all, and every getter fails.
TEST(ProcessCollectorTest, ShowsNothingOfAProcessThatDoesNotExist) {
  const ProcessRef gone{"/nonexistent-root", 42};
  EXPECT_TRUE(Collected(ProcessCollector(gone)).empty());
  EXPECT_FALSE(GetMemUsage(gone).ok());
  EXPECT_FALSE(GetCPUPercent(gone).ok());
  EXPECT_FALSE(GetCreateTime(gone).ok());
  EXPECT_FALSE(GetThreadCount(gone).ok());
}

}  // namespace
}  // namespace api
