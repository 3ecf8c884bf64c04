/*
 * Tests the matcher that finds the pids of a watched process, using a fixture /proc tree. The
 * fixture's pids are listed, sorted and wrapped by PassProcesses. getInfoByProcName then matches
 * them either on the base name of the command (type 1) or on the joined arguments (type 2).
 * PathBase and MatchArgs supply the pieces that are compared. Each pass list keeps the command
 * lines it read. A process that has ended is logged and skipped, while any other read error ends
 * the search with that error.
 */
#include "collect/process_match.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/process.h"
#include "support/host_tree.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace collect {
namespace {

std::string Root() { return test::FixtureRoot("procmon"); }

// Sorting fixes the order of the list, so each expected pid vector below can be written in
// ascending order.
std::vector<PassProcess> FixtureProcesses() {
  std::vector<int32_t> pids = host::ListPids(Root()).value();
  std::sort(pids.begin(), pids.end());
  return PassProcesses(pids);
}

// Trailing slashes are dropped before the last element is taken, so "/usr/sbin/" gives "sbin" and
// "a//" gives "a". A path of only slashes gives "/", the empty path gives ".", and a trailing
// colon stays.
TEST(ProcessMatchTest, PathBase) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {{"/usr/sbin/nginx", "nginx"}, {"nginx", "nginx"}, {"/usr/sbin/", "sbin"},
               {"a//", "a"},                 {"///", "/"},       {"", "."},
               {"nginx:", "nginx:"}};
  for (const Case& c : cases) EXPECT_EQ(PathBase(c.path), c.base) << c.path;
}

// A lone argument is split at every single blank, so two blanks in a row yield an empty field: "a
// b" becomes "a", "", "b". A list of two or more arguments comes back unchanged.
TEST(ProcessMatchTest, OneRewrittenArgumentIsSplitAtSingleBlanks) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in, out;
  } cases[] = {
      {{"nginx: worker process"}, {"nginx:", "worker", "process"}},
      {{"a  b"}, {"a", "", "b"}},
      {{"solo"}, {"solo"}},
      {{"a b", "c"}, {"a b", "c"}},  // several arguments stay as they are
  };
  for (const Case& c : cases) EXPECT_EQ(MatchArgs(c.in), c.out);
}

TEST(ProcessMatchTest, MatchesByCommandNameOrArguments) {
  struct Case {
    MonitorProcess entry;
    std::vector<int32_t> want;
  } cases[] = {
      // The master runs as /usr/sbin/nginx; the worker's one text splits into
      // "nginx:", "worker", "process", whose command name is "nginx:".
      {{"nginx", 1}, {410}},
      {{"nginx:", 1}, {411}},
      {{"worker process", 2}, {411}},
      {{"daemon off;", 2}, {410}},
      // Arguments only: the watcher holds the name in its command, without arguments.
      {{"config.yaml", 2}, {520}},
      {{"config.yaml-watcher", 1}, {521}},
      {{"(sd-pam)", 1}, {700}},
      {{"ngin", 1}, {}},  // the command name is compared whole
      {{"nginx", 3}, {}},  // an unknown type never matches
  };
  for (const Case& c : cases) {
    // A fresh list per case keeps one case from seeing command lines cached by another.
    std::vector<PassProcess> processes = FixtureProcesses();
    absl::StatusOr<std::vector<int32_t>> got = getInfoByProcName(Root(), c.entry, processes);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want) << c.entry.ProcessName << " type " << c.entry.ProcessType;
  }
}

// Pid 600 is listed but has no cmdline. Its open failure is logged once and the search continues,
// still returning 410. The debug lines show that the first NUL-separated field becomes cmd and the
// rest are joined as arg.
TEST(ProcessMatchTest, AProcessThatEndedIsSkipped) {
  test::LogCapture log;
  std::vector<PassProcess> processes = FixtureProcesses();
  absl::StatusOr<std::vector<int32_t>> got = getInfoByProcName(Root(), {"nginx", 1}, processes);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(*got, std::vector<int32_t>{410});
  EXPECT_EQ(log.Count("[ERROR][funcs][getInfoByProcName] failed: open " + Root() +
                      "/proc/600/cmdline: no such file or directory\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("[DEBUG]getInfoByProcName pid:410, cmdline:[/usr/sbin/nginx -g daemon "
                      "off;], cmd:/usr/sbin/nginx, arg:[-g daemon off;]\n"),
            1u);
  EXPECT_EQ(log.Count("[DEBUG]getInfoByProcName cmd target nginx:\n"), 1u);
}

// The 9-byte literal is "/bin/a", NUL, "x", NUL. The second call still matches "a" after the file
// is rewritten, because the pass list holds the line read the first time.
TEST(ProcessMatchTest, CommandLinesAreReadOncePerPass) {
  test::HostTree t;
  t.Write("/proc/10/cmdline", std::string("/bin/a\0x\0", 9));
  std::vector<PassProcess> processes = PassProcesses({10});
  EXPECT_EQ(getInfoByProcName(t.root(), {"a", 1}, processes).value(), std::vector<int32_t>{10});
  t.Write("/proc/10/cmdline", std::string("/bin/b\0x\0", 9));  // a later read would see b
  EXPECT_EQ(getInfoByProcName(t.root(), {"a", 1}, processes).value(), std::vector<int32_t>{10});
}

// Pid 5's cmdline is a directory, and IsProcessGone does not treat that error as an ended process.
// Unlike pid 600 above, the whole call therefore fails instead of skipping one pid.
TEST(ProcessMatchTest, AnyOtherReadErrorEndsTheSearch) {
  test::HostTree t;
  t.Write("/proc/4/cmdline", std::string("/bin/w\0", 7));
  t.MakeDir("/proc/5/cmdline");  // reading a directory fails, and not because 5 ended
  t.Write("/proc/6/cmdline", std::string("/bin/w\0", 7));
  std::vector<PassProcess> processes = PassProcesses({4, 5, 6});
  absl::StatusOr<std::vector<int32_t>> got = getInfoByProcName(t.root(), {"w", 1}, processes);
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(host::IsProcessGone(got.status())) << got.status();
}

}  // namespace
}  // namespace collect
