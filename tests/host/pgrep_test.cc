#include "host/pgrep.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"
#include "support/paths.h"

namespace host {
namespace {

TEST(PgrepTest, TheTextAProcessIsMatchedBy) {
  struct Case {
    std::string cmdline;
    std::string comm;
    std::string want;
  } cases[] = {
      {std::string("/opt/agent-update/bin/agent-update\0-c\0x.json\0", 45), "agent-update",
       "/opt/agent-update/bin/agent-update -c x.json"},
      // A rewritten command line padded with NULs, a line feed inside an argument.
      {std::string("nginx: worker process\0\0\0", 24), "nginx", "nginx: worker process"},
      {std::string("a\nb\0\0c\0", 7), "a", "a b  c"},
      // Kernel threads and zombies have none: their bracketed name is matched.
      {"", "kthreadd", "[kthreadd]"},
      {std::string("\0", 1), "z", "[z]"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullCommandLine(c.cmdline, c.comm), c.want) << c.want;
}

TEST(PgrepTest, FindsProcessesOfATree) {
  test::HostTree tree;
  auto process = [&](int pid, std::string_view comm, std::string_view cmdline) {
    const std::string dir = "/proc/" + std::to_string(pid);
    tree.Write(dir + "/stat", std::to_string(pid) + " (" + std::string(comm) +
                                  ") S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 1 1 0\n");
    tree.Write(dir + "/cmdline", cmdline);
  };
  process(7, "agent-update", std::string("/opt/agent-update/bin/agent-update\0", 35));
  process(8, "sh", std::string("sh\0-c\0tail -f agent-update/bin/agent-update.log\0", 48));
  process(9, "agent-update", "");  // a zombie: only its name, which does not hold the path
  process(12, "python3", std::string("python3\0app.py\0", 15));
  tree.MakeDir("/proc/13");  // gone before it was read
  EXPECT_EQ(FindByFullCommand(tree.root(), "agent-update/bin/agent-update").value(),
            (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(FindByFullCommand(tree.root(), "[agent-update]").value(), (std::vector<int32_t>{9}));
  EXPECT_TRUE(FindByFullCommand(tree.root(), "nothing like it").value().empty());
  EXPECT_TRUE(std::string(FindByFullCommand(tree.root() + "/none", "x").status().message())
                  .starts_with("open "));
}

}  // namespace
}  // namespace host
