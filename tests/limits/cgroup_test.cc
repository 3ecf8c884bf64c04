/*
 * Checks CGroups on version-1 control groups. SetCGroupSwitch turns the CPU and memory switches on
 * or off from the configured limits and the kernel release. StartCGroup then writes the limits
 * into telvanor3_agent groups under the cpu and memory controllers, moves the agent's pid into
 * them, sets the nice value of every thread and sleeps. DeleteCGroupsMountPoint removes groups
 * left from an earlier run. CGroupHost carries the tree root, the uname call, the priority call
 * and the pid, so each test runs in a temp tree with recorded priority calls.
 */
#include "limits/cgroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/file.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace limits {
namespace {

using test::HostTree;
using test::LogCapture;

constexpr int kPid = 4242;
// The agent's threads: the main thread (its id is the process id) and two workers.
const std::vector<int> kTasks = {4242, 4243, 4250};

// A control-group host in a temp tree, with the real host's version-1 mounts unless
// told otherwise, and priority calls recorded instead of made.
class CGroupTest : public ::testing::Test {
 protected:
  CGroupTest() {
    UseMounts("host-6.18");
    // Each thread gets a /proc/self/task entry; SetPriority lists these entries to find the
    // threads to renice.
    for (int tid : kTasks) AddThread(tid);
  }

  void AddThread(int tid) { tree_.MakeDir("/proc/self/task/" + std::to_string(tid)); }

  // The priority calls that every task of kTasks got `nice`.
  static std::vector<std::pair<int, int>> AllTasks(int nice) {
    std::vector<std::pair<int, int>> calls;
    for (int tid : kTasks) calls.emplace_back(tid, nice);
    return calls;
  }

  // Copies a fixture's mounts table into the tree; the controller mount points are looked up from
  // it.
  void UseMounts(const char* fixture) {
    tree_.Write("/proc/self/mounts",
                *core::ToString(test::FixtureRoot(fixture) + "/proc/self/mounts"));
  }

  // The default release is not a 2.6 kernel, so the switches follow the configured limits only.
  CGroups Make(std::string release = "5.10.0-8-amd64") {
    CGroupHost host;
    host.root = tree_.root();
    // The release is captured by value, so the lambda does not depend on Make's parameter after it
    // returns.
    host.uname_release = [release]() -> absl::StatusOr<std::string> { return release; };
    // Captures this: a CGroups made here must not outlive the fixture, whose priority_calls_ it
    // appends to.
    host.set_priority = [this](int tid, int nice) {
      priority_calls_.emplace_back(tid, nice);
      return on_priority_ ? on_priority_(tid) : absl::OkStatus();
    };
    host.pid = kPid;
    return CGroups(host);
  }

  static core::LimitConfig Limits(double cpu, int32_t memory, bool cpu_off = false,
                                  bool mem_off = false) {
    core::LimitConfig l;
    l.cpu = cpu;
    l.memory = memory;
    l.cpu_disable = cpu_off;
    l.memory_disable = mem_off;
    return l;
  }

  HostTree tree_;
  test::TestClock clock_;
  std::vector<std::pair<int, int>> priority_calls_;
  // What the recorded priority call answers for a task (success when unset).
  std::function<absl::Status(int tid)> on_priority_;
};

constexpr const char* kCpu = "/sys/fs/cgroup/cpu/telvanor3_agent";
constexpr const char* kMem = "/sys/fs/cgroup/memory/telvanor3_agent";

TEST_F(CGroupTest, LimitsAreWrittenAndTheAgentMovedIn) {
  CGroups g = Make();
  core::LimitConfig l = Limits(50, 512);
  g.SetCGroupSwitch(l);
  EXPECT_TRUE(g.cpu_switch());
  EXPECT_TRUE(g.mem_switch());
  // The first argument is total memory in KiB; 64 GiB is below the large-host threshold, so the
  // configured 512 MiB holds.
  g.StartCGroup(64ull * 1024 * 1024, l);
  EXPECT_EQ(tree_.Read(std::string(kCpu) + "/cpu.cfs_period_us"), "100000");
  // 50 percent of a core is 50000 us of every 100000 us period.
  EXPECT_EQ(tree_.Read(std::string(kCpu) + "/cpu.cfs_quota_us"), "50000");
  EXPECT_EQ(tree_.Read(std::string(kMem) + "/memory.limit_in_bytes"), "536870912");
  EXPECT_EQ(tree_.Read(std::string(kCpu) + "/cgroup.procs"), "4242");
  EXPECT_EQ(tree_.Read(std::string(kMem) + "/cgroup.procs"), "4242");
  // Priority is -5 for all three threads, and start-up ends with a single two-second sleep on the
  // test clock.
  EXPECT_EQ(priority_calls_, AllTasks(-5));
  EXPECT_EQ(clock_.sleeps(), std::vector<core::Duration>{std::chrono::seconds(2)});
}

TEST_F(CGroupTest, QuotaAndMemoryArithmetic) {
  struct Case {
    double cpu;
    int64_t quota;
  } cpu_cases[] = {{50, 50000}, {250.9, 250000}, {0.5, 1000}, {1, 1000}};
  for (const Case& c : cpu_cases) EXPECT_EQ(CpuQuota(c.cpu), c.quota) << c.cpu;
  // A huge percentage gives the ceiling 1000000000000000 rather than a product of 1e300.
  EXPECT_EQ(CpuQuota(1e300), 1000000000000000);
  // 0 or less: no limit rather than the smallest one.
  EXPECT_EQ(CpuQuota(0), std::nullopt);
  EXPECT_EQ(CpuQuota(-20), std::nullopt);
  EXPECT_EQ(MemoryLimitBytes(0, 64ull * 1024 * 1024), std::nullopt);
  EXPECT_EQ(MemoryLimitBytes(-3, 0), std::nullopt);
  // No configured memory limit stays none even on a large host.
  EXPECT_EQ(MemoryLimitBytes(0, 133169153), std::nullopt);
  // MiB become bytes: 1 gives 1048576 and 512 gives 536870912.
  EXPECT_EQ(MemoryLimitBytes(1, 0), 1048576);
  EXPECT_EQ(MemoryLimitBytes(512, 0), 536870912);
  EXPECT_EQ(MemoryLimitBytes(512, 133169152), 536870912);
  // One KiB above 133169152 the limit becomes 1 GiB whatever was configured, lowering 4096 MiB and
  // raising 512 MiB alike.
  EXPECT_EQ(MemoryLimitBytes(512, 133169153), 1073741824);
  EXPECT_EQ(MemoryLimitBytes(4096, 133169153), 1073741824);
}

TEST_F(CGroupTest, LargeHostLogsItsCeiling) {
  LogCapture log;
  CGroups g = Make();
  core::LimitConfig l = Limits(20, 512);
  g.SetCGroupSwitch(l);
  g.StartCGroup(133169153, l);
  EXPECT_EQ(tree_.Read(std::string(kMem) + "/memory.limit_in_bytes"), "1073741824");
  EXPECT_EQ(tree_.Read(std::string(kCpu) + "/cpu.cfs_quota_us"), "20000");
  EXPECT_EQ(log.Count("[INFO][cgroup][StartCGroup] Memory > 1TB, 133169153, set cgroup limit "
                      "memory as 1GB\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("[INFO][cgroup][SetPriority] succeed to set nice: -5\n"), 1u);
}

TEST_F(CGroupTest, Kernel26TurnsBothLimitsOffButStillSetsPriority) {
  CGroups g = Make("2.6.32-754.el6.x86_64");
  core::LimitConfig l = Limits(50, 512);
  g.SetCGroupSwitch(l);
  // A 2.6 kernel turns both switches off even though both limits are set; the release string is
  // kept on the object.
  EXPECT_FALSE(g.cpu_switch());
  EXPECT_FALSE(g.mem_switch());
  EXPECT_EQ(g.release(), "2.6.32-754.el6.x86_64");
  g.StartCGroup(1000, l);
  EXPECT_EQ(priority_calls_, AllTasks(-5));
  // With both switches off no controller directory is created at all, yet the nice value is still
  // applied.
  EXPECT_FALSE(tree_.Exists("/sys/fs/cgroup/cpu"));
}

TEST_F(CGroupTest, DisabledLimitsAreLeftOut) {
  CGroups g = Make();
  core::LimitConfig l = Limits(50, 512, /*cpu_off=*/true, /*mem_off=*/false);
  g.SetCGroupSwitch(l);
  g.StartCGroup(0, l);
  // The CPU group directory is never created when the CPU limit is disabled, while the memory
  // group is limited and holds the agent.
  EXPECT_FALSE(tree_.Exists(kCpu));
  EXPECT_EQ(tree_.Read(std::string(kMem) + "/memory.limit_in_bytes"), "536870912");
  EXPECT_EQ(tree_.Read(std::string(kMem) + "/cgroup.procs"), "4242");
}

TEST_F(CGroupTest, UnameFailureKeepsTheConfiguredSwitches) {
  LogCapture log;
  CGroupHost host;
  host.root = tree_.root();
  host.uname_release = []() -> absl::StatusOr<std::string> {
    return absl::InternalError("no uname");
  };
  CGroups g(host);
  // Memory is disabled in the config and CPU enabled; a failed uname leaves exactly that and an
  // empty release.
  g.SetCGroupSwitch(Limits(1, 1, false, true));
  EXPECT_TRUE(g.cpu_switch());
  EXPECT_FALSE(g.mem_switch());
  EXPECT_EQ(g.release(), "");
  EXPECT_EQ(log.Count("[ERROR][cgroup][SetCGroupSwitch] Get uname info error: no uname\n"), 1u);
}

TEST_F(CGroupTest, CombinedCpuControllerMountGivesTheSameRoot) {
  UseMounts("kernel-3.10");
  CGroups g = Make("3.10.0-1160.el7.x86_64");
  core::LimitConfig l = Limits(20, 100);
  g.SetCGroupSwitch(l);
  g.StartCGroup(1000, l);
  // With the kernel-3.10 mounts the CPU group lands at the same kCpu path.
  EXPECT_EQ(tree_.Read(std::string(kCpu) + "/cpu.cfs_quota_us"), "20000");
  EXPECT_EQ(tree_.Read(std::string(kMem) + "/memory.limit_in_bytes"), "104857600");
}

TEST_F(CGroupTest, DeleteRemovesEmptyGroupDirectoriesOfAnEarlierRun) {
  tree_.MakeDir(kCpu);
  tree_.MakeDir(kMem);
  CGroups g = Make();
  g.SetCGroupSwitch(Limits(1, 1, true, true));  // removal ignores the switches
  g.DeleteCGroupsMountPoint();
  EXPECT_FALSE(tree_.Exists(kCpu));
  EXPECT_FALSE(tree_.Exists(kMem));
}

TEST_F(CGroupTest, DeleteReportsAGroupThatCannotBeRemoved) {
  tree_.Write(std::string(kCpu) + "/cgroup.procs", "1");  // not empty
  LogCapture log;
  CGroups g = Make();
  g.DeleteCGroupsMountPoint();
  EXPECT_TRUE(tree_.Exists(kCpu));
  // The message carries the removal error after the path, so only its start is matched.
  EXPECT_EQ(
      log.Count("[ERROR][cgroup][removeFile]  remove file err: remove " + tree_.root() + kCpu), 1u)
      << log.Text();
}

TEST_F(CGroupTest, AFailedCpuMoveSkipsTheMemoryGroup) {
  LogCapture log;
  CGroups g = Make();
  g.SetCGroupSwitch(Limits(1, 1));
  // AddTask is called directly, after the mount points are found, without StartCGroup.
  ASSERT_TRUE(g.findCGroupsMountPoint().ok());
  tree_.MakeDir(kMem);  // the CPU group directory is missing
  g.AddTask("4242");
  EXPECT_EQ(log.Count("[ERROR][cgroup][AddTask] failed to add cpu tasks, "), 1u) << log.Text();
  // The CPU move comes first, and its failure stops the memory move too, so no memory cgroup.procs
  // is written.
  EXPECT_FALSE(tree_.Exists(std::string(kMem) + "/cgroup.procs"));
}

TEST_F(CGroupTest, UnwritableGroupDirectoryIsLogged) {
  // The cpu controller path is a plain file, so creating the group beneath it fails.
  tree_.Write("/sys/fs/cgroup/cpu", "a file where the controller should be");
  LogCapture log;
  LimitCpu(tree_.Path(kCpu), "100000", "5000");
  EXPECT_EQ(log.Count("[ERROR][cgroup][LimitCpu] mkdir " + tree_.Path(kCpu) + " failed,"), 1u)
      << log.Text();
}

TEST_F(CGroupTest, UnsetLimitsMeanNoLimitOfThatKind) {
  // A limit of 0 or less counts as unset: that kind gets one WARN and no group, unless it is
  // disabled, which silences the warning. A default LimitConfig behaves like zeros, and a large
  // host does not turn an unset memory limit into 1 GiB.
  struct Case {
    const char* what;
    core::LimitConfig limit;
    uint64_t mem_total_kb;
    const char* quota;   // cpu.cfs_quota_us, or "<missing>"
    const char* memory;  // memory.limit_in_bytes, or "<missing>"
    bool cpu_warned, mem_warned;
  } cases[] = {
      {"both unset", Limits(0, 0), 64ull << 20, "<missing>", "<missing>", true, true},
      {"no limit section", core::LimitConfig{}, 64ull << 20, "<missing>", "<missing>", true, true},
      {"cpu unset", Limits(0, 512), 64ull << 20, "<missing>", "536870912", true, false},
      {"memory negative", Limits(50, -1), 64ull << 20, "50000", "<missing>", false, true},
      {"cpu negative, large host", Limits(-5, 0), 133169153, "<missing>", "<missing>", true, true},
      {"positive values keep their arithmetic", Limits(0.5, 1), 0, "1000", "1048576", false, false},
      {"unset but disabled", Limits(0, 0, true, true), 0, "<missing>", "<missing>", false, false},
  };
  // Each case gets a fresh tree with the fixture mounts and one thread, so earlier cases leave no
  // groups behind.
  for (const Case& c : cases) {
    test::HostTree tree;
    tree.Write("/proc/self/mounts", tree_.Read("/proc/self/mounts"));
    tree.MakeDir("/proc/self/task/4242");
    CGroupHost host;
    host.root = tree.root();
    host.uname_release = []() -> absl::StatusOr<std::string> { return std::string("6.1.0"); };
    host.set_priority = [](int, int) { return absl::OkStatus(); };
    host.pid = kPid;
    CGroups g(host);
    LogCapture log;
    g.SetCGroupSwitch(c.limit);
    g.StartCGroup(c.mem_total_kb, c.limit);
    EXPECT_EQ(tree.Read(std::string(kCpu) + "/cpu.cfs_quota_us"), c.quota) << c.what;
    EXPECT_EQ(tree.Read(std::string(kMem) + "/memory.limit_in_bytes"), c.memory) << c.what;
    // Only the limited kinds hold the agent.
    EXPECT_EQ(tree.Exists(std::string(kCpu) + "/cgroup.procs"), std::string(c.quota) != "<missing>")
        << c.what;
    EXPECT_EQ(tree.Exists(std::string(kMem) + "/cgroup.procs"),
              std::string(c.memory) != "<missing>")
        << c.what;
    EXPECT_EQ(log.Count("[WARN][cgroup][StartCGroup] limit.cpu is not set, no cpu limit\n"),
              c.cpu_warned ? 1u : 0u)
        << c.what << "\n"
        << log.Text();
    EXPECT_EQ(log.Count("[WARN][cgroup][StartCGroup] limit.memory is not set, no memory limit\n"),
              c.mem_warned ? 1u : 0u)
        << c.what << "\n"
        << log.Text();
    // No case is an error: unset limits only warn.
    EXPECT_EQ(log.Count("[ERROR]"), 0u) << c.what << "\n" << log.Text();
  }
}

TEST_F(CGroupTest, PriorityReachesEveryThread) {
  LogCapture log;
  CGroups g = Make();
  core::LimitConfig l = Limits(1, 1, true, true);
  g.SetCGroupSwitch(l);
  g.StartCGroup(0, l);
  // With both limits disabled the priority still reaches all threads.
  EXPECT_EQ(priority_calls_, AllTasks(-5));
  EXPECT_EQ(log.Count("[INFO][cgroup][SetPriority] succeed to set nice: -5\n"), 1u) << log.Text();
}

TEST_F(CGroupTest, ThreadsStartedOrEndedWhileSettingThePriority) {
  LogCapture log;
  // While 4242 is being set, 4243 (not set yet) starts 4300, which takes 4243's old
  // value; 4250 ends before its turn.
  on_priority_ = [this](int tid) {
    // The thread started here appears only in a later listing, so it is set after the first three.
    if (tid == 4242) AddThread(4300);
    // A thread that ended answers NotFound, which counts neither as an error nor against the
    // success line.
    if (tid == 4250) return absl::NotFoundError("No such process");
    return absl::OkStatus();
  };
  CGroups g = Make();
  g.SetPriority(-5);
  EXPECT_EQ(priority_calls_,
            (std::vector<std::pair<int, int>>{{4242, -5}, {4243, -5}, {4250, -5}, {4300, -5}}));
  EXPECT_EQ(log.Count("[INFO][cgroup][SetPriority] succeed to set nice: -5\n"), 1u) << log.Text();
  EXPECT_EQ(log.Count("[ERROR]"), 0u);
}

TEST_F(CGroupTest, ThreadsThatKeepStartingThreadsDoNotHoldTheStartUp) {
  int next = 5000;
  // next is captured by reference and shared across calls, so each new thread id is unique.
  on_priority_ = [&](int) {
    AddThread(next++);
    return absl::OkStatus();
  };
  CGroups g = Make();
  g.SetPriority(-5);
  // Each task set starts one more: every listing finds three new tasks, and the
  // fifth listing is the last.
  EXPECT_EQ(priority_calls_.size(), 5u * 3);
}

TEST_F(CGroupTest, PriorityWithoutATaskListIsAnError) {
  test::HostTree bare;  // no /proc/self/task
  LogCapture log;
  CGroupHost host;
  host.root = bare.root();
  // This host sets only the root and the priority call; the task listing needs nothing else.
  host.set_priority = [this](int tid, int nice) {
    priority_calls_.emplace_back(tid, nice);
    return absl::OkStatus();
  };
  CGroups g(host);
  g.SetPriority(-5);
  // With no task directory the listing fails before any thread is reniced.
  EXPECT_TRUE(priority_calls_.empty());
  EXPECT_EQ(log.Count("[ERROR][cgroup][SetPriority] set nice error:open " + bare.root() +
                      "/proc/self/task: "),
            1u)
      << log.Text();
}

TEST_F(CGroupTest, PriorityFailureIsLogged) {
  LogCapture log;
  CGroupHost host;
  host.root = tree_.root();
  host.uname_release = []() -> absl::StatusOr<std::string> { return std::string("6.1.0"); };
  // Every call is refused, so no thread is reniced and no success line appears.
  host.set_priority = [](int, int) { return absl::PermissionDeniedError("Permission denied"); };
  CGroups g(host);
  g.SetCGroupSwitch(Limits(1, 1, true, true));
  g.StartCGroup(0, Limits(1, 1, true, true));
  // One line for the whole process, not one per thread.
  EXPECT_EQ(log.Count("[ERROR][cgroup][SetPriority] set nice error:Permission denied\n"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count("succeed to set nice"), 0u);
}

}  // namespace
}  // namespace limits
