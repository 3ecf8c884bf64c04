/*
 * ParseServerEntry splits "host[:port]" or "[v6]:port", with a default port of 2181, and reports
 * errors as "address <entry>: <reason>". Resolve appends one Endpoint per looked-up address, with
 * text "host:port". ShuffledOrder gives a random order of the indices below n, optionally leaving
 * one out. Dial makes a timed connect to an Endpoint and returns whether it succeeded.
 */
#include "naming/zk_servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "support/zk_server.h"

namespace naming {
namespace {

using ::testing::StartsWith;

TEST(ZkServerEntryTest, SplitsHostAndPortWithDefault) {
  struct Case {
    const char* entry;
    const char* host;
    uint16_t port;
  };
  // Without a port, 2181 is used; brackets are stripped from the host and whitespace is kept.
  const Case cases[] = {
      {"zk1", "zk1", 2181},
      {"zk2:2182", "zk2", 2182},
      {"10.0.0.1:2181", "10.0.0.1", 2181},
      {"[::1]:2183", "::1", 2183},
      {"[::1]", "::1", 2181},
      {" zk1", " zk1", 2181},  // entries are not trimmed
  };
  for (const Case& c : cases) {
    auto e = ParseServerEntry(c.entry);
    ASSERT_TRUE(e.ok()) << c.entry << ": " << e.status();
    EXPECT_EQ(e->host, c.host) << c.entry;
    EXPECT_EQ(e->port, c.port) << c.entry;
  }
}

TEST(ZkServerEntryTest, RejectsMalformedEntries) {
  struct Case {
    const char* entry;
    const char* error;
  };
  // Valid ports run from 1 to 65535, so 0 and 65536 fail. Two bare colons are refused, so IPv6
  // hosts need brackets.
  const Case cases[] = {
      {"", "address : missing host"},
      {":2181", "address :2181: missing host"},
      {"zk1:", "address zk1:: missing port"},
      {"zk1:abc", "address zk1:abc: invalid port"},
      {"zk1:0", "address zk1:0: invalid port"},
      {"zk1:65536", "address zk1:65536: invalid port"},
      {"a:b:c", "address a:b:c: too many colons in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"[::1]2181", "address [::1]2181: missing port in address"},
      {"[::1]:", "address [::1]:: missing port"},
  };
  for (const Case& c : cases) {
    auto e = ParseServerEntry(c.entry);
    ASSERT_FALSE(e.ok()) << c.entry;
    EXPECT_EQ(e.status().message(), c.error);
  }
}

// Resolve appends to `out` and does not clear it, so two calls leave two endpoints in call order.
TEST(ZkResolveTest, EachAddressBecomesOneServer) {
  std::vector<Endpoint> out;
  ASSERT_TRUE(Resolve(ServerEntry{"127.0.0.1", 2182}, &out).ok());
  ASSERT_TRUE(Resolve(ServerEntry{"::1", 2183}, &out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "127.0.0.1:2182");
  EXPECT_EQ(out[0].addr.ss_family, AF_INET);
  // An IPv6 endpoint's text is printed without brackets.
  EXPECT_EQ(out[1].text, "::1:2183");
  EXPECT_EQ(out[1].addr.ss_family, AF_INET6);
}

TEST(ZkResolveTest, AHostThatDoesNotResolveNamesItselfAndAddsNothing) {
  std::vector<Endpoint> out;
  // A failed lookup names the host in its error and leaves `out` untouched.
  absl::Status st = Resolve(ServerEntry{"nosuchhost.invalid", 2181}, &out);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(std::string(st.message()), StartsWith("lookup nosuchhost.invalid: "));
  EXPECT_TRUE(out.empty());
}

TEST(ZkShuffledOrderTest, GivesEveryIndexOnceExceptTheSkippedOne) {
  // The case n = 0 checks that an empty order comes back empty.
  for (size_t n : {0u, 1u, 2u, 7u}) {
    std::vector<size_t> all = ShuffledOrder(n);
    std::sort(all.begin(), all.end());
    std::vector<size_t> want(n);
    std::iota(want.begin(), want.end(), 0u);
    EXPECT_EQ(all, want) << n;
  }
  // Leaving out index 2 of 4 gives exactly 0, 1 and 3, and leaving out the only index gives
  // nothing.
  std::vector<size_t> rest = ShuffledOrder(4, 2);
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<size_t>{0, 1, 3}));
  EXPECT_TRUE(ShuffledOrder(1, 0).empty());
}

TEST(ZkShuffledOrderTest, IsNotAlwaysTheSameOrder) {
  std::set<std::vector<size_t>> seen;
  // A working shuffle gives the same order in all 200 draws with chance (1/24)^199, so this test
  // does not fail by luck.
  for (int i = 0; i < 200; ++i) seen.insert(ShuffledOrder(4));
  // 24 orders are possible; 200 draws that always gave one would mean no shuffle.
  EXPECT_GT(seen.size(), 1u);
}

TEST(ZkDialTest, TellsAServerThatTakesConnectionsFromOneThatRefuses) {
  auto zk = test::SharedZkServer();
  ASSERT_TRUE(zk.ok()) << zk.status();
  // Nothing listens on a free port, so connecting to it is refused.
  auto refusing = test::FreePort();
  ASSERT_TRUE(refusing.ok());
  std::vector<Endpoint> eps;
  ASSERT_TRUE(Resolve(ServerEntry{"127.0.0.1", (*zk)->port()}, &eps).ok());
  ASSERT_TRUE(Resolve(ServerEntry{"127.0.0.1", *refusing}, &eps).ok());
  ASSERT_EQ(eps.size(), 2u);
  // The wake descriptor is left negative so that nothing can interrupt the connect.
  const int no_wake = -1;  // poll() ignores a negative descriptor
  // Dial returns true only for the port where the server takes connections.
  EXPECT_TRUE(Dial(eps[0], std::chrono::seconds(5), no_wake));
  EXPECT_FALSE(Dial(eps[1], std::chrono::seconds(5), no_wake));
}

}  // namespace
}  // namespace naming
