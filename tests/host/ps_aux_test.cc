/*
 * Tests the ps aux emulation. ParsePsStat and ParsePsStatus fill a PsProcess from a pid's stat and
 * status texts, and ParsePasswd maps uids to names. FormatPsAuxLine turns one process plus a
 * PsContext into a line in ps's columns; the context holds boot time, uptime, current time, total
 * memory, tick rate and user names. PsAuxText gathers all of these under a root and prints a
 * header and one line per readable process. Lines are compared word by word with START removed,
 * because START depends on the local time zone.
 */
#include "host/ps_aux.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/file.h"
#include "core/text.h"
#include "host/process.h"
#include "support/host_tree.h"

namespace host {
namespace {

// A real stat line of a Debian 12 host (an interactive bash in a terminal), with
// state, group, session, terminal, times, nice and thread count as each case sets.
std::string StatLine(int pid, std::string_view comm, char state, int pgrp, int session,
                     int tty_nr, int tpgid, uint64_t utime, uint64_t stime, int nice,
                     int threads, uint64_t start) {
  // The arguments land at stat fields 3, 5 to 8, 14, 15, 19, 20 and 22. Ppid is always 1, and the
  // other fields keep the fixed values.
  return std::to_string(pid) + " (" + std::string(comm) + ") " + state + " 1 " +
         std::to_string(pgrp) + " " + std::to_string(session) + " " + std::to_string(tty_nr) +
         " " + std::to_string(tpgid) + " 4194560 1265 0 0 0 " + std::to_string(utime) + " " +
         std::to_string(stime) + " 0 0 20 " + std::to_string(nice) + " " +
         std::to_string(threads) + " 0 " + std::to_string(start) +
         " 9076736 1280 18446744073709551615 1 1 0 0 0 0 65536 3686404 1266761467 0 0 0 17 1 0 "
         "0 0 0 0\n";
}

// Uptime 1000.7 with Now at boot plus 1000 gives 900 s of life for a process started at tick
// 10000.
PsContext Context() {
  PsContext ctx;
  ctx.BootTime = 1700000000;
  ctx.Uptime = 1000.7;  // whole seconds count
  ctx.Now = ctx.BootTime + 1000;
  ctx.MemTotalKb = 2000000;
  ctx.TicksPerSecond = 100;
  ctx.UserNames = {{0, "root"}, {33, "www-data"}, {104, "systemd-timesync"}};
  return ctx;
}

// A failed stat parse is recorded as a test failure, but the process is still returned so the
// table stays whole.
PsProcess Proc(std::string_view stat, std::string_view status, std::string cmdline) {
  PsProcess p;
  EXPECT_TRUE(ParsePsStat(stat, p).ok()) << stat;
  ParsePsStatus(status, p);
  p.Cmdline = std::move(cmdline);
  return p;
}

TEST(PsAuxTest, ReadsTheStatFields) {
  PsProcess p;
  ASSERT_TRUE(ParsePsStat(StatLine(4321, "my (odd) name", 'S', 4321, 4000, 34817, 4321, 150, 50,
                                   -5, 3, 90000),
                          p)
                  .ok());
  EXPECT_EQ(p.Pid, 4321);
  EXPECT_EQ(p.Comm, "my (odd) name");
  EXPECT_EQ(p.State, 'S');
  EXPECT_EQ(p.Pgrp, 4321);
  EXPECT_EQ(p.Session, 4000);
  EXPECT_EQ(p.TtyNr, 34817);
  EXPECT_EQ(p.Tpgid, 4321);
  EXPECT_EQ(p.Utime, 150u);
  EXPECT_EQ(p.Stime, 50u);
  EXPECT_EQ(p.Nice, -5);
  EXPECT_EQ(p.Threads, 3);
  EXPECT_EQ(p.Starttime, 90000u);
  // These lines have no parentheses, too few fields, or a pid that is not a number.
  for (std::string_view bad : {"12 comm S 1 2 3", "12 (comm) S 1 2 3 4", "x (c) S 1 1 1 0 -1 0 0 0 0 "
                               "0 1 1 0 0 20 0 1 0 5 1 1 0"}) {
    PsProcess q;
    EXPECT_FALSE(ParsePsStat(bad, q).ok()) << bad;
  }
}

TEST(PsAuxTest, ReadsStatusAndPasswd) {
  PsProcess p;
  ParsePsStatus("Name:\tbash\nUid:\t1000\t33\t33\t33\nVmSize:\t    8864 kB\nVmLck:\t       4 kB\n"
                "VmRSS:\t    5120 kB\n",
                p);
  // Status fields are read by name in any order, and sizes are taken in kB without the unit.
  EXPECT_EQ(p.Uid, 33u);  // the effective id, second of the four
  EXPECT_EQ(p.VmSizeKb, 8864u);
  EXPECT_EQ(p.VmRssKb, 5120u);
  EXPECT_EQ(p.VmLckKb, 4u);
  // The first name for a uid wins, so root and not toor for 0. The malformed line and the entry
  // with an empty name add nothing.
  EXPECT_EQ(ParsePasswd("root:x:0:0:root:/root:/bin/bash\nbad line\n:x:5:5::/:/bin/sh\n"
                        "toor:x:0:0::/:/bin/sh\nwww-data:x:33:33::/var/www:/usr/sbin/nologin"),
            (std::map<uint32_t, std::string>{{0, "root"}, {33, "www-data"}}));
}

// Worked for bash: 8000+1000 ticks are 90 s, shown as TIME 1:30 and as %CPU 90/900 = 10.0. Its
// 5120 of 2000000 kB is 0.256%, shown as 0.2. A process holding all memory shows 99.9. The
// zombie's 9000 s over 900 s of life shows 1000 without a decimal, and 9000 s is TIME 150:00.
TEST(PsAuxTest, FormatsLinesAsPsDoes) {
  const PsContext ctx = Context();
  // Started 100 s after boot (ticks 10000); 900 s of life at uptime 1000.
  struct Case {
    const char* name;
    PsProcess p;
    std::string want_without_start;  // the START column is checked apart
  } cases[] = {
      {"kernel thread",
       Proc(StatLine(2, "kthreadd", 'S', 0, 0, 0, -1, 0, 0, 0, 1, 10000), "Uid:\t0\t0\t0\t0\n", ""),
       "root 2 0.0 0.0 0 0 ? S 0:00 [kthreadd]"},
      {"terminal foreground leader, threads, locked pages, negative nice",
       Proc(StatLine(4321, "bash", 'R', 4321, 4321, 34817, 4321, 8000, 1000, -5, 3, 10000),
            "Uid:\t33\t33\t33\t33\nVmSize:\t8864 kB\nVmRSS:\t5120 kB\nVmLck:\t4 kB\n",
            std::string("/bin/bash\0--login\0", 18)),
       "www-data 4321 10.0 0.2 8864 5120 pts/1 R<Lsl+ 1:30 /bin/bash --login"},
      {"long user name, positive nice, empty argument, control byte",
       Proc(StatLine(77, "timesyncd", 'S', 70, 70, 1025, -1, 10, 0, 5, 1, 10000),
            "Uid:\t104\t104\t104\t104\nVmRSS:\t2000000 kB\n",
            std::string("/lib/sd\0\0x\ty\0\0\0", 15)),
       "systemd+ 77 0.0 99.9 0 2000000 tty1 SN 0:00 /lib/sd  x?y"},
      {"zombie, unknown user, serial line, over ten processors",
       Proc(StatLine(88, "worker", 'Z', 1, 1, 1088, -1, 900000, 0, 0, 1, 10000),
            "Uid:\t5000\t5000\t5000\t5000\n", ""),
       "5000 88 1000 0.0 0 0 ttyS0 Z 150:00 [worker] <defunct>"},
  };
  // STAT adds "<" or "N" for nice, "L" for locked pages, "s" when pid equals session, "l" for more
  // than one thread and "+" when pgrp equals tpgid. A user name too long is cut to seven
  // characters plus "+", and an unknown uid prints as a number. An empty command prints the name
  // in brackets, "<defunct>" follows for a zombie, and a tab becomes "?".
  for (const Case& c : cases) {
    const std::string line = FormatPsAuxLine(c.p, ctx);
    std::vector<std::string_view> got = core::Fields(line);
    ASSERT_GT(got.size(), 9u) << c.name;
    // Word 8 is START, which prints local time, so it is compared apart.
    got.erase(got.begin() + 8);  // START
    std::vector<std::string_view> want = core::Fields(c.want_without_start);
    EXPECT_EQ(got, want) << c.name << ": " << line;
  }
  // The command is kept whole, double blanks included.
  EXPECT_TRUE(FormatPsAuxLine(cases[2].p, ctx).ends_with(" /lib/sd  x?y"));
}

// Ages of a minute, three days and four hundred days pick the hour-and-minute, month-and-day and
// year forms. Each expectation is made with strftime in the same local time zone, so the test
// holds in any zone.
TEST(PsAuxTest, StartColumnByAge) {
  PsContext ctx = Context();
  PsProcess p = Proc(StatLine(9, "x", 'S', 9, 9, 0, -1, 0, 0, 0, 1, 0), "", "x");
  auto start = [&](int64_t started) {
    ctx.BootTime = started;  // started at boot
    const std::string line = FormatPsAuxLine(p, ctx);
    return std::string(core::Fields(line)[8]);
  };
  auto local = [](int64_t t, const char* fmt) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char buf[32];
    return std::string(buf, strftime(buf, sizeof buf, fmt, &tm));
  };
  ctx.Now = 1765000000;  // early December 2025
  EXPECT_EQ(start(ctx.Now - 60), local(ctx.Now - 60, "%H:%M"));
  EXPECT_EQ(start(ctx.Now - 3 * 86400), local(ctx.Now - 3 * 86400, "%b%d"));
  EXPECT_EQ(start(ctx.Now - 400 * 86400), local(ctx.Now - 400 * 86400, "%Y"));
}

// Boot time from /proc/stat and the 1000.70 of /proc/uptime agree with Now at boot plus 1000.
// Init's 100 ticks give TIME 0:01 and %CPU 1/900, shown as 0.1. The empty /proc/40 is skipped, uid
// 1000 has no passwd name, and brackets inside a real command line are printed as they are.
TEST(PsAuxTest, TextOfATree) {
  test::HostTree tree;
  tree.Write("/proc/stat", "cpu 1 2 3 4\nbtime 1700000000\n");
  tree.Write("/proc/uptime", "1000.70 1900.00\n");
  tree.Write("/proc/meminfo", "MemTotal:        2000000 kB\n");
  tree.Write("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  tree.Write("/proc/1/stat", StatLine(1, "init", 'S', 1, 1, 0, -1, 100, 0, 0, 1, 10000));
  tree.Write("/proc/1/status", "Uid:\t0\t0\t0\t0\nVmSize:\t100 kB\nVmRSS:\t10 kB\n");
  tree.Write("/proc/1/cmdline", std::string("/sbin/init\0", 11));
  tree.Write("/proc/30/stat", StatLine(30, "sleep", 'S', 30, 1, 0, -1, 0, 0, 0, 1, 10000));
  tree.Write("/proc/30/status", "Uid:\t1000\t1000\t1000\t1000\n");
  tree.Write("/proc/30/cmdline", std::string("/tmp/my [odd] sleep\0" "30\0", 23));
  tree.MakeDir("/proc/40");  // gone before it was read
  absl::StatusOr<std::string> text = PsAuxText(tree.root(), 1700001000);
  ASSERT_TRUE(text.ok()) << text.status();
  std::vector<std::string> lines;
  core::ForEachLine(*text, [&](std::string_view l) {
    std::vector<std::string_view> f = core::Fields(l);
    if (f.size() > 8) f.erase(f.begin() + 8);
    std::string joined;
    for (std::string_view w : f) joined += (joined.empty() ? "" : " ") + std::string(w);
    lines.push_back(joined);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "USER PID %CPU %MEM VSZ RSS TTY STAT TIME COMMAND",
                       "root 1 0.1 0.0 100 10 ? Ss 0:01 /sbin/init",
                       "1000 30 0.0 0.0 0 0 ? S 0:00 /tmp/my [odd] sleep 30",
                   }));
  test::HostTree broken;
  broken.MakeDir("/proc/1");
  // Unlike a single pid that vanished, a tree without the system-wide files fails as a whole.
  EXPECT_FALSE(PsAuxText(broken.root(), 0).ok());
}

}  // namespace
}  // namespace host
