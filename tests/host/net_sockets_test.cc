#include "host/net_sockets.h"

#include <gtest/gtest.h>

#include "core/cmd.h"
#include "core/file.h"
#include "host/ss.h"
#include "support/fake_cmd_runner.h"
#include "support/host_tree.h"
#include "support/paths.h"

namespace host {
namespace {

using Counts = std::map<std::string, int64_t>;

// A private-namespace scene: sockets tables and ss listings of the same moment.
std::string Sockets() { return test::FixtureRoot("sockets"); }

constexpr char kHeader4[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

TEST(NetSocketsTest, ParsesTableLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SocketEntry> want;
  } cases[] = {
      {"empty", "", {}},
      {"header only", kHeader4, {}},
      {"ipv4 listener",
       std::string(kHeader4) +
           "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0"
           "        0 1099 1 000000000b459d60 100 0 0 10 0\n",
       {{8080, 10}}},
      {"ipv6 established, no final line feed",
       std::string(kHeader4) +
           "   1: 00000000000000000000000001000000:2382 00000000000000000000000001000000:"
           "91EE 01 00000000:00000000 00:00000000 00000000     0        0 2179 1",
       {{9090, 1}}},
      {"malformed lines are skipped",
       std::string(kHeader4) +
           "   0: 0100007F:1F90 00000000:0000\n"              // too few words
           "   1 0100007F:1F90 00000000:0000 0A 0 0 0\n"      // slot without colon
           "   2: 0100007F1F90 00000000:0000 0A 0 0 0\n"      // no port
           "   3: 0100007F:1G90 00000000:0000 0A 0 0 0\n"     // port not hex
           "   4: 0100007F:11F90 00000000:0000 0A 0 0 0\n"    // port above 65535
           "   5: 00007F:1F90 00000000:0000 0A 0 0 0\n"       // address of 6 digits
           "   6: 0100007F:1F90 00000000:0000 A 0 0 0\n"      // state of one digit
           "   7: 0100007F:0050 00000000:0000 07 0 0 0\n",    // good: UDP unbound
       {{80, 7}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProcNetSockets(c.text), c.want) << c.name;
}

TEST(NetSocketsTest, StateNamesAreTheOnesSsPrints) {
  const std::map<uint8_t, std::string_view> want = {
      {1, "ESTAB"},      {2, "SYN-SENT"},  {3, "SYN-RECV"}, {4, "FIN-WAIT-1"},
      {5, "FIN-WAIT-2"}, {6, "TIME-WAIT"}, {7, "UNCONN"},   {8, "CLOSE-WAIT"},
      {9, "LAST-ACK"},   {10, "LISTEN"},   {11, "CLOSING"}, {12, "SYN-RECV"},
      {0, "UNKNOWN"},    {13, "UNKNOWN"}};
  for (const auto& [state, name] : want) EXPECT_EQ(SsStateName(state), name) << int(state);
}

// What the port pipeline prints over the listing captured with the tables.
int64_t PipelineCount(uint32_t port) {
  test::FakeCmdRunner runner;
  runner.ReplaceTool("ss -tlnua 2>/dev/null", Sockets() + "/ss-tlnua.txt");
  core::CmdResult r = core::CmdRunWithTimeout({{"sh", "-c", PortPipeline(port)}, false},
                                              std::chrono::seconds(5), 0);
  EXPECT_TRUE(r.status.ok()) << r.status;
  return static_cast<int64_t>(ParsePortCount(r.out));
}

TEST(NetSocketsTest, PortCountsAreThePipelinesOverTheSameMoment) {
  absl::StatusOr<SocketDump> dump = ReadSockets(Sockets());
  ASSERT_TRUE(dump.ok()) << dump.status();
  // Listeners (IPv4, IPv6 loopback, IPv6 any), connected ends, TIME-WAIT, UDP bound
  // and connected, a port held only by peers (none), a bound socket that never
  // listened (ss does not list it either), and ports that cannot match.
  struct Case {
    uint32_t port;
    int64_t want;
  } cases[] = {{8080, 2}, {9090, 2}, {2024, 1}, {8081, 2}, {5353, 1}, {5354, 1},
               {80, 0},   {808, 0},  {8082, 0}, {0, 0},    {65536 + 8080, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(CountLocalPort(*dump, c.port), c.want) << c.port;
    EXPECT_EQ(CountLocalPort(*dump, c.port), PipelineCount(c.port)) << c.port;
  }
}

TEST(NetSocketsTest, StateCountsAreTheSummaryPipelinesOverTheSameMoment) {
  absl::StatusOr<SocketDump> dump = ReadSockets(Sockets());
  ASSERT_TRUE(dump.ok()) << dump.status();
  test::FakeCmdRunner runner;
  runner.ReplaceTool("ss -tan", Sockets() + "/ss-tan.txt");
  core::CmdResult r = core::CmdRunWithTimeout(
      {{"sh", "-c", std::string(kSocketSummaryPipeline)}, false}, std::chrono::seconds(5), 0);
  ASSERT_TRUE(r.status.ok()) << r.status;
  Counts printed;
  core::ForEachLine(r.out, [&](std::string_view line) {
    size_t blank = line.find(' ');
    printed[std::string(line.substr(0, blank))] = std::stoll(std::string(line.substr(blank + 1)));
    return true;
  });
  EXPECT_EQ(TcpStateCounts(*dump), printed);
  EXPECT_EQ(TcpStateCounts(*dump), (Counts{{"CLOSE-WAIT", 1},
                                           {"ESTAB", 4},
                                           {"FIN-WAIT-2", 1},
                                           {"LISTEN", 4},
                                           {"TIME-WAIT", 1}}));
}

TEST(NetSocketsTest, TheIpv6TablesMayBeMissing) {
  test::HostTree tree;
  tree.Write("/proc/net/tcp", std::string(kHeader4) +
                                  "   0: 0100007F:1F90 00000000:0000 0A 0 0 0 0 0 0\n");
  tree.Write("/proc/net/udp", std::string(kHeader4) +
                                  "   0: 0100007F:14E9 00000000:0000 07 0 0 0 0 0 0\n");
  absl::StatusOr<SocketDump> dump = ReadSockets(tree.root());
  ASSERT_TRUE(dump.ok()) << dump.status();
  EXPECT_EQ(dump->Tcp, (std::vector<SocketEntry>{{8080, 10}}));
  EXPECT_EQ(dump->Udp, (std::vector<SocketEntry>{{5353, 7}}));

  // An IPv6 table that is there but cannot be read is an error, like a missing
  // IPv4 one.
  tree.MakeDir("/proc/net/udp6");
  EXPECT_FALSE(ReadSockets(tree.root()).ok());
  test::HostTree empty;
  EXPECT_FALSE(ReadSockets(empty.root()).ok());
}

}  // namespace
}  // namespace host
