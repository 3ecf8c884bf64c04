/*
 * Tests how the agent finds its own IP. IpNeedsDiscovery asks whether the configured ip lacks a
 * dotted address, checkAddr accepts only private IPv4 including IPv4-mapped IPv6, and getSSHAddr
 * takes the first acceptable ListenAddress from an sshd config. InitLocalIp prefers that SSH
 * address. Without one, it takes the local end of a TCP connection to a ZooKeeper server from the
 * zk list and stores it in the published config's ip. When every server fails, the pauses between
 * attempts are read from a test clock.
 */
#include "core/local_ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "core/config.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace core {
namespace {

TEST(LocalIpTest, AddressTestLooksForFourDottedGroupsAnywhere) {
  struct Case {
    std::string ip;
    bool needs;
  };
  // The dotted-group match is not anchored: surrounding letters and extra digits still count. Only
  // three groups, or letters instead of digits, need discovery.
  const std::vector<Case> cases = {
      {"10.0.0.1", false},    {"", true},           {"myhost", true},
      {"x999.1.2.3y", false}, {"1.2.3", true},      {"1234.1.1.1", false},
      {"a.b.c.d", true},      {"127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IpNeedsDiscovery(c.ip), c.needs) << c.ip;
}

TEST(LocalIpTest, PrivateAddressesAndCheckAddr) {
  struct Case {
    std::string addr;
    bool ok;
  };
  // Only 10/8, 172.16–172.31 and 192.168/16 pass. Loopback, link-local, unspecified, public, other
  // IPv6 addresses, host:port forms and names are rejected.
  const std::vector<Case> cases = {
      {"10.1.1.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"192.168.3.4", true},
      {"192.169.0.1", false},
      {"8.8.8.8", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"", false},
      {"::ffff:10.0.0.1", true},
      {"fe80::1", false},
      {"::1", false},
      {"10.1.1.1:22", false},
      {"host", false},
  };
  for (const Case& c : cases) EXPECT_EQ(checkAddr(c.addr), c.ok) << c.addr;
}

class SshConfigTest : public ::testing::Test {
 protected:
  // Every call overwrites the same sshd_config in this test's own directory.
  std::string Write(const std::string& text) {
    std::string path = dir_.path() + "/sshd_config";
    std::ofstream(path) << text;
    return path;
  }
  test::TempDir dir_;
};

TEST_F(SshConfigTest, TakesTheFirstAcceptableListenAddress) {
  struct Case {
    std::string text;
    std::string want;  // empty: no address
  };
  // The line may have leading and trailing spaces, but keyword and address must be separated by
  // exactly one space; a tab or two spaces gives nothing. Commented lines are ignored. The first
  // acceptable address in file order wins.
  const std::vector<Case> cases = {
      {"ListenAddress 192.168.3.4\n", "192.168.3.4"},
      {"  ListenAddress 10.2.3.4  \n", "10.2.3.4"},
      {"ListenAddress 0.0.0.0\nListenAddress 127.0.0.1\nListenAddress 8.8.8.8\n"
       "ListenAddress 10.1.1.1:22\n",
       ""},
      {"ListenAddress 0.0.0.0\nListenAddress 172.20.0.9\nListenAddress 10.0.0.1\n", "172.20.0.9"},
      {"ListenAddress\t10.0.0.1\n", ""},
      {"ListenAddress  10.0.0.1\n", ""},
      {"#ListenAddress 10.0.0.1\n", ""},
      {"Port 22\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = getSSHAddr(Write(c.text));
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok());
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.want);
    }
  }
  // A missing file is an error too.
  EXPECT_FALSE(getSSHAddr(dir_.path() + "/missing").ok());
}

TEST_F(SshConfigTest, SshAddressIsUsedWithoutDialling) {
  auto config = std::make_shared<GlobalConfig>();
  config->zk.Set("127.0.0.1:1");  // never dialled: the SSH address wins
  SetConfig(config);
  ASSERT_TRUE(InitLocalIp(true, Write("ListenAddress 192.168.3.4\n")).ok());
  EXPECT_EQ(config->ip.Get(), "192.168.3.4");
}

TEST_F(SshConfigTest, LocalEndOfAConnectionToZooKeeperIsTheAddress) {
  // Port 0 from zero-initialisation lets the kernel pick a port, which getsockname reads back for
  // the zk entry. "Port 22" gives no ListenAddress, so the dial path is taken.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto config = std::make_shared<GlobalConfig>();
  config->zk.Set("127.0.0.2:" + std::to_string(ntohs(addr.sin_port)));
  SetConfig(config);
  ASSERT_TRUE(InitLocalIp(true, Write("Port 22\n")).ok());
  // Only the "127." prefix is checked, since the kernel picks the local loopback address.
  EXPECT_EQ(config->ip.Get().rfind("127.", 0), 0u) << config->ip.Get();
  ::close(listener);
}

TEST(LocalIpTest, HostOfTheLocalEndKeepsWholeIpv6Addresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.1.2.3:40000", "10.1.2.3"},
      {"[::1]:40000", "::1"},
      {"[fe80::1%eth0]:22", "fe80::1%eth0"},
      {"[2001:db8::7]:1", "2001:db8::7"},
      {"10.1.2.3", "10.1.2.3"},
      {"[::1]", "::1"},
      {"", ""},
  };
  // Brackets are removed and an IPv6 zone is kept. Input without a port comes back as it is, and
  // empty input gives empty output.
  for (const auto& [addr, host] : cases) EXPECT_EQ(HostOfAddr(addr), host) << addr;
}

TEST_F(SshConfigTest, ZooKeeperOverIpv6GivesTheWholeLocalAddress) {
  int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // Skipped where no IPv6 loopback can be bound.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto config = std::make_shared<GlobalConfig>();
  config->zk.Set("[::1]:" + std::to_string(ntohs(addr.sin6_port)));
  SetConfig(config);
  ASSERT_TRUE(InitLocalIp(true, Write("Port 22\n")).ok());
  // The whole IPv6 address is stored, not cut at a colon.
  EXPECT_EQ(config->ip.Get(), "::1");
  ::close(listener);
}

TEST(DialTest, ReportsRefusedAndMalformedTargets) {
  // Messages use the form "dial tcp <target>: ..."; a target without a port fails before any
  // connect.
  auto refused = DialLocalAddr("127.0.0.1:1", 1000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "dial tcp 127.0.0.1:1: connect: Connection refused");
  auto no_port = DialLocalAddr("127.0.0.1", 1000);
  ASSERT_FALSE(no_port.ok());
  EXPECT_EQ(no_port.status().message(), "dial tcp 127.0.0.1: missing port in address");
  EXPECT_FALSE(DialLocalAddr("", 1000).ok());
}

}  // namespace
}  // namespace core

namespace core {
namespace {

TEST(LocalIpFailureTest, EveryServerGetsTenAttemptsWithSixSecondPauses) {
  // Sleeps taken while this clock exists are read back from it instead of passing real time.
  test::TestClock clock;
  test::TempDir dir;
  auto config = std::make_shared<GlobalConfig>();
  config->zk.Set("127.0.0.1:1,127.0.0.1:2");
  SetConfig(config);
  absl::Status st = InitLocalIp(true, dir.file("missing_sshd_config"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(),
            "[ERROR][config][InitLocalIp] get local addr failed from all zk in ZkList");
  std::vector<Duration> sleeps = clock.sleeps();
  // Two servers with ten attempts each give 20 pauses, one per attempt.
  ASSERT_EQ(sleeps.size(), 20u);
  for (Duration d : sleeps) EXPECT_EQ(d, std::chrono::seconds(6));
  // On total failure the ip stays empty.
  EXPECT_EQ(config->ip.Get(), "");
}

}  // namespace
}  // namespace core
