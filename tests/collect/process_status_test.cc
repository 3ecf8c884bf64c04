/*
 * Tests ProcessStatusAt, which reads the state letter of each /proc/<pid>/stat and skips kernel
 * threads. It sends untagged counts for the states R, D, S and Z. A pid whose stat cannot be read
 * is logged and left out. An empty /proc gives four zero counts, while a missing /proc gives an
 * empty list and an error log.
 */
#include "collect/process_status.h"

#include <gtest/gtest.h>

#include <map>

#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace collect {
namespace {

// Every status sample must be untagged. Keying by metric name makes the comparison independent of
// the order.
std::map<std::string, double> ByMetric(const Samples& s) {
  std::map<std::string, double> out;
  for (const metrics::MetricValue& v : s.value()) {
    EXPECT_TRUE(v.Tags.empty());
    out[v.Metric] = v.Value;
  }
  return out;
}

TEST(ProcessStatusTest, CountsRunStatesWithoutKernelThreads) {
  const std::string root = test::FixtureRoot("procmon");
  test::LogCapture log;
  // S: 1, 2 (kthreadd itself), 410, 520, 521, 700; kernel threads 15 (I) and 18 (S)
  // are left out; 550 (T) is counted but not sent; 600 has ended.
  EXPECT_EQ(ByMetric(ProcessStatusAt(root)), (std::map<std::string, double>{
                                                 {"sys.host.process.count.status.r", 1},
                                                 {"sys.host.process.count.status.d", 1},
                                                 {"sys.host.process.count.status.s", 6},
                                                 {"sys.host.process.count.status.z", 1},
                                             }));
  // Each kernel thread that is skipped is logged at debug level, once.
  EXPECT_EQ(log.Count("[DEBUG][processStatus] kernel process {\"pid\":15}\n"), 1u) << log.Text();
  EXPECT_EQ(log.Count("[DEBUG][processStatus] kernel process {\"pid\":18}\n"), 1u);
  EXPECT_EQ(log.Count("[ERROR][processStatus] get process status failed, err: open " + root +
                      "/proc/600/stat: no such file or directory\n"),
            1u);
}

TEST(ProcessStatusTest, KernelAndStateReadings) {
  // The kernel thread and the daemon differ in their state letter and in the fourth value, which
  // is 2 for the kernel thread and 1 for the daemon.
  host::PidStat kthread{15, "rcu_preempt", 'I', 2, 0, 0, 0, 0};
  host::PidStat daemon{410, "nginx", 'S', 1, 0, 0, 0, 0};
  absl::StatusOr<host::PidStat> gone = absl::NotFoundError("no such file or directory");
  EXPECT_TRUE(isKernelProcess(kthread));
  EXPECT_FALSE(isKernelProcess(daemon));
  // A read error counts as not kernel, and its state reading fails in turn.
  EXPECT_FALSE(isKernelProcess(gone));  // an unreadable parent is not kernel's
  EXPECT_EQ(processStatus(daemon).value(), "S");
  EXPECT_FALSE(processStatus(gone).ok());
}

TEST(ProcessStatusTest, AHostWithoutProcessesSendsZeros) {
  test::HostTree t;
  t.MakeDir("/proc");
  Samples s = ProcessStatusAt(t.root());
  // With /proc present but empty, all four metrics are still sent, each with the value 0.
  ASSERT_EQ(s->size(), 4u);
  for (const metrics::MetricValue& v : *s) EXPECT_EQ(v.Value, 0) << v.Metric;

  test::HostTree missing;
  test::LogCapture log;
  Samples none = ProcessStatusAt(missing.root() + "/nowhere");
  // A missing /proc gives an empty list with a value, not a missing one, and one error line with
  // this prefix.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(log.Count("[ERROR][ProcessStatus] get all process info failed, err: "), 1u);
}

}  // namespace
}  // namespace collect
