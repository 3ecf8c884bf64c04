/*
 * Tests the /proc/net/dev reader. ParseNetDev splits each interface line at its name and reads the
 * receive and transmit counters into a NetIf, adds receive and transmit into totals, and keeps
 * file order; an optional list of prefixes limits which interfaces are kept. ParseSpeedBits turns
 * a speed file's text into bits per second. NetIfs reads the dev file under a root and, for each
 * interface it keeps, the speed file under /sys/class/net.
 */
#include "host/net_dev.h"

#include <gtest/gtest.h>

#include "support/host_tree.h"

namespace host {
namespace {

// Two header lines, then interface lines. Of these, only lo, eth0 and bond0 show up in the result;
// ifb0 and docker0 are left out.
constexpr const char* kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    "
    "0    0     0       0          0\n"
    "  ifb0:       0       0    0    0    0     0          0         0        0       0    0    "
    "0    0     0       0          0\n"
    "  eth0: 78182890    2494    1    2    3     4          5         6    99948    1292    7    "
    "8    9    10      11         12\n"
    " bond0:     100       0    0    0    0     0          0         0      200       5    0    "
    "0    0     0       0          0\n"
    "docker0:     100      1 0 0 0 0 0 0 100 1 0 0 0 0 0\n";  // 15 counters: not used

// Interface names in result order, so whole lists can be compared.
std::vector<std::string> Names(const std::vector<NetIf>& ifs) {
  std::vector<std::string> out;
  for (const NetIf& n : ifs) out.push_back(n.Iface);
  return out;
}

TEST(NetDevTest, ParsesCountersAndTotals) {
  std::vector<NetIf> ifs = ParseNetDev(kNetDev, {});
  ASSERT_EQ(Names(ifs), (std::vector<std::string>{"lo", "eth0", "bond0"}));
  const NetIf& e = ifs[1];
  EXPECT_EQ(e.InBytes, 78182890);
  EXPECT_EQ(e.InPackages, 2494);
  EXPECT_EQ(e.InErrors, 1);
  EXPECT_EQ(e.InDropped, 2);
  EXPECT_EQ(e.InMulticast, 6);
  EXPECT_EQ(e.OutBytes, 99948);
  EXPECT_EQ(e.OutPackages, 1292);
  EXPECT_EQ(e.OutDropped, 8);
  EXPECT_EQ(e.OutCompressed, 12);
  // Totals add the receive and transmit sides: errors 1 + 7 = 8, dropped 2 + 8 = 10.
  EXPECT_EQ(e.TotalBytes, 78182890 + 99948);
  EXPECT_EQ(e.TotalPackages, 2494 + 1292);
  EXPECT_EQ(e.TotalErrors, 8);
  EXPECT_EQ(e.TotalDropped, 10);
}

TEST(NetDevTest, PrefixesSelectInterfaces) {
  EXPECT_EQ(Names(ParseNetDev(kNetDev, {"eth", "bond"})),
            (std::vector<std::string>{"eth0", "bond0"}));
  // A prefix that matches nothing gives an empty list, not an error.
  EXPECT_EQ(Names(ParseNetDev(kNetDev, {"wlan"})), std::vector<std::string>{});
}

TEST(NetDevTest, ACounterThatDoesNotParseCountsAsZero) {
  // The bad word is the first transmit counter, so OutBytes becomes 0 while the line is still kept
  // and its other counters are still read.
  std::vector<NetIf> ifs = ParseNetDev("x: 10 1 0 0 0 0 0 0 junk 1 0 0 0 0 0 0\n", {});
  ASSERT_EQ(ifs.size(), 1u);
  EXPECT_EQ(ifs[0].InBytes, 10);
  EXPECT_EQ(ifs[0].OutBytes, 0);
}

TEST(NetDevTest, SpeedText) {
  // The file gives Mbit/s: 1000 becomes 1000 * 1000000 bits. Negative, zero, empty, non-numeric
  // and overflowing text all give 0.
  EXPECT_EQ(ParseSpeedBits("1000\n"), 1000000000);
  EXPECT_EQ(ParseSpeedBits("-1\n"), 0);
  EXPECT_EQ(ParseSpeedBits("0"), 0);
  EXPECT_EQ(ParseSpeedBits(""), 0);
  EXPECT_EQ(ParseSpeedBits("fast"), 0);
  EXPECT_EQ(ParseSpeedBits("99999999999999999"), 0);
}

TEST(NetDevTest, ReadsSpeedFilesUnderTheRoot) {
  test::HostTree t;
  t.Write("/proc/net/dev", kNetDev);
  t.Write("/sys/class/net/eth0/speed", "10000\n");
  t.Write("/sys/class/net/bond0/speed", "-1\n");
  absl::StatusOr<std::vector<NetIf>> ifs = NetIfs(t.root(), {});
  ASSERT_TRUE(ifs.ok()) << ifs.status();
  ASSERT_EQ(ifs->size(), 3u);
  // lo has no speed file under this root, so its speed is 0, with no error.
  EXPECT_EQ((*ifs)[0].SpeedBits, 0);  // lo: no speed file
  // 10000 Mbit/s becomes 10000000000 bits per second.
  EXPECT_EQ((*ifs)[1].SpeedBits, 10000000000);
  EXPECT_EQ((*ifs)[2].SpeedBits, 0);
}

TEST(NetDevTest, ReadsTheRealFixture) {
  absl::StatusOr<std::vector<NetIf>> ifs = NetIfs(test::FixtureRoot("host-6.18"), {});
  ASSERT_TRUE(ifs.ok()) << ifs.status();
  EXPECT_EQ(Names(*ifs), (std::vector<std::string>{"lo", "eth0"}));
  EXPECT_EQ((*ifs)[1].SpeedBits, 0);  // the host's speed file says -1
}

TEST(NetDevTest, MissingFileIsAnError) {
  test::HostTree empty;
  EXPECT_FALSE(NetIfs(empty.root(), {}).ok());
}

}  // namespace
}  // namespace host
