/*
 * Checks CGroups on version-2 control groups. UnifiedMountPoint picks the unified mount only when
 * no version-1 controller is mounted, and ParseOwnGroup reads the agent's group from
 * /proc/self/cgroup. StartUnifiedGroup creates a telvanor3_agent child of that group, moves the
 * agent into it, enables the needed controllers on the own group and writes cpu.max and
 * memory.max. Each step depends on the one before, so a refused write stops the steps after it,
 * while the CPU and memory limit writes stand apart. Writes go through a GroupWriter, so a test
 * can make the kernel refuse them.
 */
#include "limits/unified_group.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/file.h"
#include "limits/cgroup.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace limits {
namespace {

using test::HostTree;
using test::LogCapture;

constexpr int kPid = 4242;

// A host under `root` with a fixed kernel release, a priority call that succeeds,
// and the agent's pid kPid.
CGroupHost FakeHost(const std::string& root) {
  CGroupHost host;
  host.root = root;
  // The release is not a 2.6 kernel, so the switches follow the configured limits.
  host.uname_release = []() -> absl::StatusOr<std::string> { return std::string("6.1.0"); };
  host.set_priority = [](int, int) { return absl::OkStatus(); };
  host.pid = kPid;
  return host;
}
constexpr const char* kSession = "/user.slice/user-0.slice/session-3.scope";
constexpr const char* kService = "/system.slice/telvanor3-agent.service";

std::string FixtureMounts(const char* fixture) {
  return *core::ToString(test::FixtureRoot(fixture) + "/proc/self/mounts");
}

TEST(UnifiedMountPointTest, ChoosesTheUnifiedTreeOnlyWithoutVersionOneControllers) {
  const std::string only_named_v1 =
      "cgroup /sys/fs/cgroup/systemd cgroup rw,relatime,name=systemd 0 0\n"
      "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,relatime 0 0\n";
  const std::string v1_memory_only =
      "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n"
      "cgroup /sys/fs/cgroup/memory cgroup rw,relatime,memory 0 0\n";
  struct Case {
    const char* what;
    std::string mounts;
    std::optional<std::string> want;
  } cases[] = {
      {"unified only", FixtureMounts("cgroup-v2"), "/sys/fs/cgroup"},
      {"hybrid: version 1 wins", FixtureMounts("host-6.18"), std::nullopt},
      {"version 1 only, cpu,cpuacct", FixtureMounts("kernel-3.10"), std::nullopt},
      {"only the named systemd hierarchy on version 1", only_named_v1, "/sys/fs/cgroup/unified"},
      {"a version-1 memory controller alone still wins", v1_memory_only, std::nullopt},
      {"no control groups", "proc /proc proc rw 0 0\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"cut line", "cgroup2 /sys/fs/cgroup\n", std::nullopt},
  };
  // A line with fewer than the mount-table fields is not read as a mount, so a cut line gives no
  // mount point.
  for (const Case& c : cases) EXPECT_EQ(UnifiedMountPoint(c.mounts), c.want) << c.what;
}

TEST(ParseOwnGroupTest, Table) {
  struct Case {
    const char* text;
    const char* want;  // the group, or the error message
    bool ok;
  } cases[] = {
      {"0::/\n", "/", true},
      {"0::/system.slice/telvanor3-agent.service\n", kService, true},
      {"12:memory:/user.slice\n1:name=systemd:/user.slice\n0::/user.slice/x.scope\n",
       "/user.slice/x.scope", true},
      {"0::/a/b/\n", "/a/b", true},
      {"", "no unified group in /proc/self/cgroup", false},
      {"4:memory:/user.slice\n", "no unified group in /proc/self/cgroup", false},
      {"0::/../../user.slice\n", "unusable group path: /../../user.slice", false},
      {"0::\n", "unusable group path: ", false},
      {"0::relative\n", "unusable group path: relative", false},
  };
  // Only the 0:: line counts. A trailing slash is dropped but the root stays /, and empty,
  // relative or .. paths are refused with the path in the message.
  for (const Case& c : cases) {
    absl::StatusOr<std::string> got = ParseOwnGroup(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(got.ok() ? *got : std::string(got.status().message()), c.want) << c.text;
  }
}

// A unified host in a temp tree: the agent's own group and its three tasks.
class UnifiedHostTest : public ::testing::Test {
 protected:
  void SetUpHost(const char* mounts_fixture, const std::string& own_group) {
    tree_.Write("/proc/self/mounts", FixtureMounts(mounts_fixture));
    tree_.Write("/proc/self/cgroup", "0::" + own_group + "\n");
    // The own group directory exists before start-up, as it would on a mounted unified tree.
    tree_.MakeDir("/sys/fs/cgroup" + own_group);
    for (int tid : {4242, 4243, 4250}) tree_.MakeDir("/proc/self/task/" + std::to_string(tid));
  }

  CGroups Make() {
    return CGroups(FakeHost(tree_.root()));
  }

  // Runs the start-up calls with `cpu` percent and `memory` MiB.
  void Start(double cpu, int32_t memory, uint64_t mem_total_kb = 64ull << 20) {
    core::LimitConfig l;
    l.cpu = cpu;
    l.memory = memory;
    // A fresh CGroups per call, so each Start runs the full start-up in order.
    CGroups g = Make();
    g.SetCGroupSwitch(l);
    g.StartCGroup(mem_total_kb, l);
  }

  HostTree tree_;
  test::TestClock clock_;
};

TEST_F(UnifiedHostTest, LimitsGoIntoAChildOfTheOwnGroup) {
  SetUpHost("cgroup-v2", kSession);
  LogCapture log;
  Start(50, 512);
  const std::string own = std::string("/sys/fs/cgroup") + kSession;
  const std::string child = own + "/telvanor3_agent";
  // The agent is moved out of its own group first; on version 2 a group holding processes cannot
  // hand controllers to its children, so subtree_control is written only after the move.
  EXPECT_EQ(tree_.Read(child + "/cgroup.procs"), "4242");
  EXPECT_EQ(tree_.Read(own + "/cgroup.subtree_control"), "+cpu +memory");
  // cpu.max holds quota then period: 50 percent gives 50000 of 100000 us.
  EXPECT_EQ(tree_.Read(child + "/cpu.max"), "50000 100000");
  EXPECT_EQ(tree_.Read(child + "/memory.max"), "536870912");
  EXPECT_FALSE(tree_.Exists("/sys/fs/cgroup/cpu"));
  EXPECT_FALSE(tree_.Exists("/sys/fs/cgroup/memory"));
  EXPECT_EQ(
      log.Count("[INFO][cgroup][StartUnifiedGroup] limits set in " + tree_.root() + child + "\n"),
      1u)
      << log.Text();
  EXPECT_EQ(log.Count("[ERROR]"), 0u) << log.Text();
}

TEST_F(UnifiedHostTest, DelegatedServiceGroupAndTheLargeHostRule) {
  SetUpHost("cgroup-v2", kService);
  // 250.9 percent is cut to 250000 us, and 133169153 KiB of host memory sets memory.max to 1 GiB
  // in place of 4096 MiB.
  Start(250.9, 4096, 133169153);
  const std::string own = std::string("/sys/fs/cgroup") + kService;
  EXPECT_EQ(tree_.Read(own + "/telvanor3_agent/cpu.max"), "250000 100000");
  EXPECT_EQ(tree_.Read(own + "/telvanor3_agent/memory.max"), "1073741824");
  EXPECT_EQ(tree_.Read(own + "/cgroup.subtree_control"), "+cpu +memory");
  // The agent never writes into groups above its own.
  EXPECT_FALSE(tree_.Exists("/sys/fs/cgroup/cgroup.subtree_control"));
  EXPECT_FALSE(tree_.Exists("/sys/fs/cgroup/system.slice/cgroup.subtree_control"));
}

TEST_F(UnifiedHostTest, OnlyTheLimitedKindsAreEnabled) {
  struct Case {
    double cpu;
    int32_t memory;
    const char* controllers;
    const char* cpu_max;
    const char* memory_max;
  } cases[] = {
      {50, 0, "+cpu", "50000 100000", "<missing>"},
      {0, 100, "+memory", "<missing>", "104857600"},
  };
  for (const Case& c : cases) {
    HostTree tree;
    tree.Write("/proc/self/mounts", FixtureMounts("cgroup-v2"));
    tree.Write("/proc/self/cgroup", "0::/\n");  // the root group, as in a container
    CGroups g(FakeHost(tree.root()));
    core::LimitConfig l;
    l.cpu = c.cpu;
    l.memory = c.memory;
    g.SetCGroupSwitch(l);
    g.StartCGroup(0, l);
    // Only the limited kind is enabled and written; the other file is absent, yet the agent is
    // still moved.
    EXPECT_EQ(tree.Read("/sys/fs/cgroup/cgroup.subtree_control"), c.controllers) << c.controllers;
    EXPECT_EQ(tree.Read("/sys/fs/cgroup/telvanor3_agent/cpu.max"), c.cpu_max) << c.controllers;
    EXPECT_EQ(tree.Read("/sys/fs/cgroup/telvanor3_agent/memory.max"), c.memory_max)
        << c.controllers;
    EXPECT_EQ(tree.Read("/sys/fs/cgroup/telvanor3_agent/cgroup.procs"), "4242") << c.controllers;
  }
}

TEST_F(UnifiedHostTest, HybridHostKeepsTheVersionOneGroups) {
  SetUpHost("host-6.18", kSession);
  // On a hybrid host the version-1 groups are used, and nothing is created under the unified tree
  // or the own group.
  Start(20, 100);
  EXPECT_EQ(tree_.Read("/sys/fs/cgroup/cpu/telvanor3_agent/cpu.cfs_quota_us"), "20000");
  EXPECT_EQ(tree_.Read("/sys/fs/cgroup/memory/telvanor3_agent/memory.limit_in_bytes"), "104857600");
  EXPECT_FALSE(tree_.Exists(std::string("/sys/fs/cgroup/unified") + kSession));
  EXPECT_FALSE(tree_.Exists(std::string("/sys/fs/cgroup") + kSession + "/telvanor3_agent"));
}

// A group the agent may not change: each blocked step is reported with the file it
// concerns, later steps that depend on it are not taken, and start-up goes on.
TEST_F(UnifiedHostTest, RefusedWritesAreReportedAndTheAgentGoesOn) {
  const std::string own = std::string("/sys/fs/cgroup") + kService;
  const std::string child = own + "/telvanor3_agent";
  struct Case {
    const char* what;
    std::string blocked;  // made a directory (or a file, for the child) so writes fail
    std::string error;    // the ERROR line's start
    bool moved, enabled, cpu_set, mem_set;
  } cases[] = {
      {"child cannot be created", child,
       "[ERROR][cgroup][StartUnifiedGroup] mkdir %R" + child + " failed,", false, false, false,
       false},
      {"move refused", child + "/cgroup.procs",
       "[ERROR][cgroup][StartUnifiedGroup] failed to add process, open %R" + child +
           "/cgroup.procs: Is a directory",
       false, false, false, false},
      {"controllers refused", own + "/cgroup.subtree_control",
       "[ERROR][cgroup][StartUnifiedGroup] failed to set cgroups cgroup.subtree_control, open %R" +
           own + "/cgroup.subtree_control: Is a directory",
       true, false, false, false},
      {"cpu.max refused, memory.max still set", child + "/cpu.max",
       "[ERROR][cgroup][StartUnifiedGroup] failed to set cgroups cpu.max, open %R" + child +
           "/cpu.max: Is a directory",
       true, true, false, true},
      {"no /proc/self/cgroup", "/proc/self/cgroup",
       "[ERROR][cgroup][StartUnifiedGroup] start cgroup failed, ", false, false, false, false},
  };
  // Each case blocks one step in a fresh tree; a directory in place of a file makes the open fail
  // with Is a directory.
  for (const Case& c : cases) {
    HostTree tree;
    tree.Write("/proc/self/mounts", FixtureMounts("cgroup-v2"));
    tree.MakeDir("/proc/self/task/4242");
    if (c.blocked == "/proc/self/cgroup") {
      tree.MakeDir("/proc/self/cgroup");
    } else {
      tree.Write("/proc/self/cgroup", std::string("0::") + kService + "\n");
    }
    if (c.blocked == child) {
      // The child path is a file, so its mkdir fails and no later step runs.
      tree.Write(child, "not a directory");
    } else if (c.blocked != "/proc/self/cgroup") {
      tree.MakeDir(c.blocked);
    }
    CGroups g(FakeHost(tree.root()));
    core::LimitConfig l;
    l.cpu = 50;
    l.memory = 512;
    LogCapture log;
    g.SetCGroupSwitch(l);
    g.StartCGroup(0, l);
    std::string error = c.error;
    if (size_t at = error.find("%R"); at != std::string::npos) error.replace(at, 2, tree.root());
    EXPECT_EQ(log.Count(error), 1u) << c.what << "\n" << log.Text();
    // Exactly one ERROR per case: the first refusal ends the dependent steps without further
    // errors, and a refused cpu.max still lets memory.max be written.
    EXPECT_EQ(log.Count("[ERROR]"), 1u) << c.what << "\n" << log.Text();
    // The success line is never written when any step failed, even when memory.max was set.
    EXPECT_EQ(log.Count("limits set in"), 0u) << c.what;
    // The blocked path is a directory, which holds no text.
    auto holds = [&tree](const std::string& path, const char* text) {
      return !std::filesystem::is_directory(tree.Path(path)) && tree.Read(path) == text;
    };
    EXPECT_EQ(holds(child + "/cgroup.procs", "4242"), c.moved) << c.what;
    EXPECT_EQ(holds(own + "/cgroup.subtree_control", "+cpu +memory"), c.enabled) << c.what;
    EXPECT_EQ(holds(child + "/cpu.max", "50000 100000"), c.cpu_set) << c.what;
    EXPECT_EQ(holds(child + "/memory.max", "536870912"), c.mem_set) << c.what;
  }
}

// Children of the agent started before its move keep the own group busy until they
// end; enabling the controllers waits for them, a bounded number of times.
TEST_F(UnifiedHostTest, ControllersWaitForChildrenLeftInTheOwnGroup) {
  struct Case {
    int busy_writes;  // how many subtree_control writes the kernel refuses
    int writes;       // subtree_control writes made
    bool limited;
  } cases[] = {{0, 1, true},
               {3, 4, true},
               {kEnableTries - 1, kEnableTries, true},
               {1000, kEnableTries, false}};
  const std::string own = std::string("/sys/fs/cgroup") + kService;
  for (const Case& c : cases) {
    HostTree tree;
    tree.Write("/proc/self/cgroup", std::string("0::") + kService + "\n");
    test::TestClock clock;
    LogCapture log;
    int writes = 0;
    GroupWriter busy = [&](const std::string& path, std::string_view text) -> absl::Status {
      // writes counts only subtree_control writes, since && stops before writes++ on other paths;
      // the first busy_writes of them are refused as busy.
      if (path.ends_with("/cgroup.subtree_control") && writes++ < c.busy_writes) {
        return absl::UnavailableError("write " + path + ": Device or resource busy");
      }
      return WriteText(path, text);
    };
    // StartUnifiedGroup is called directly with the unified root and the cgroup file, so no mounts
    // table is needed.
    StartUnifiedGroup(tree.Path("/sys/fs/cgroup"), tree.Path("/proc/self/cgroup"), kPid,
                      {.cpu_quota_us = 20000, .memory_bytes = 1048576}, busy);
    // A refused enable is retried up to kEnableTries writes: three refusals give four writes, and
    // 1000 refusals stop at the limit.
    EXPECT_EQ(writes, c.writes) << c.busy_writes;
    // One one-second sleep comes before each retry, so there is one sleep fewer than there are
    // writes.
    EXPECT_EQ(clock.sleeps(), std::vector<core::Duration>(c.writes - 1, std::chrono::seconds(1)))
        << c.busy_writes;
    // Limits are written only once the controllers are enabled; after the last refusal cpu.max
    // stays absent and one ERROR quotes the last busy write.
    EXPECT_EQ(tree.Read(own + "/telvanor3_agent/cpu.max"), c.limited ? "20000 100000" : "<missing>")
        << c.busy_writes;
    EXPECT_EQ(log.Count("[ERROR][cgroup][StartUnifiedGroup] failed to set cgroups "
                        "cgroup.subtree_control, write " +
                        tree.root() + own + "/cgroup.subtree_control: Device or resource busy\n"),
              c.limited ? 0u : 1u)
        << log.Text();
  }
}

TEST_F(UnifiedHostTest, DeleteRemovesTheChildOfAnEarlierRun) {
  SetUpHost("cgroup-v2", kService);
  const std::string child = std::string("/sys/fs/cgroup") + kService + "/telvanor3_agent";
  tree_.MakeDir(child);
  LogCapture log;
  CGroups g = Make();
  g.DeleteCGroupsMountPoint();
  // Only the agent's child is removed; the own group it sits in stays.
  EXPECT_FALSE(tree_.Exists(child));
  EXPECT_TRUE(tree_.Exists(std::string("/sys/fs/cgroup") + kService));
  EXPECT_EQ(log.Count("[ERROR]"), 0u) << log.Text();
}

TEST_F(UnifiedHostTest, DisabledLimitsTouchNoGroup) {
  SetUpHost("cgroup-v2", kService);
  core::LimitConfig l;
  l.cpu = 50;
  l.memory = 512;
  l.cpu_disable = true;
  l.memory_disable = true;
  CGroups g = Make();
  g.SetCGroupSwitch(l);
  g.StartCGroup(0, l);
  // With both kinds disabled, the child is not created and the own group's controllers are not
  // changed.
  EXPECT_FALSE(tree_.Exists(std::string("/sys/fs/cgroup") + kService + "/telvanor3_agent"));
  EXPECT_FALSE(tree_.Exists(std::string("/sys/fs/cgroup") + kService + "/cgroup.subtree_control"));
}

}  // namespace
}  // namespace limits
