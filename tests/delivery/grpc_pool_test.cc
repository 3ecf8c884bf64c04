/*
 * Tests the pool of gRPC connections to transfer servers. It covers taking any idle connection or
 * only one for a given address, putting connections back, closing broken ones, clearing an address
 * after a failed call, and the sweeper that drops addresses gone from the name service. It also
 * checks the creation counter, the exposed gauge and the put-back times reported by GetConnInfo.
 * Tests run against in-process TestTransferServer instances. DeadPort yields channels that fail to
 * connect, and GGrpcCache is the shared pool that every test works on.
 */
#include "delivery/grpc_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "core/clock.h"
#include "delivery/conn_gauges.h"
#include "delivery/transfer_client.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_fixture.h"
#include "delivery/transfer_test_server.h"
#include "support/test_clock.h"

namespace delivery {
namespace {

using test::TestTransferServer;

// A loopback port with nothing listening on it.
int DeadPort() {
  // Binding to port 0 lets the kernel pick a free loopback port; it is read back and the socket
  // closed, so nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  // The result is 0 if bind or getsockname failed.
  return port;
}

// Drives `channel` until it reaches `want` or 10 s pass.
bool ReachState(const std::shared_ptr<grpc::Channel>& channel, grpc_connectivity_state want) {
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(10);
  while (true) {
    // Passing true makes an idle channel start connecting, so a fresh channel moves on instead of
    // staying idle.
    grpc_connectivity_state s = channel->GetState(true);
    if (s == want) return true;
    // WaitForStateChange returns false once the deadline passes without a change.
    if (!channel->WaitForStateChange(s, deadline)) return false;
  }
}

std::vector<metrics::MetricValue> Values(int n) {
  std::vector<metrics::MetricValue> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(
        {"sys.host.test", "10.9.8.7", "k=" + std::to_string(i), 1.5 * i, 1700000000, "gauge", 60});
  }
  return out;
}

class GrpcPoolTest : public TransferFixture {};

TEST_F(GrpcPoolTest, IdleConnectionToAIsUsedForACallMeantForB) {
  TestTransferServer a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  config_->transfer.addr = a.addr();
  const int64_t created = TransferCreateGrpcConnections.load();
  // The first update dials A, which raises the creation counter by one.
  ASSERT_TRUE(Update(Values(2), 0).ok());
  EXPECT_EQ(TransferCreateGrpcConnections.load(), created + 1);
  EXPECT_EQ(GGrpcCache().GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 1}}));

  // A's connection now sits idle in the pool while the configured address is B.
  config_->transfer.addr = b.addr();
  ASSERT_TRUE(Update(Values(3), 0).ok());
  EXPECT_EQ(a.calls(), 2u);
  EXPECT_EQ(b.calls(), 0u);
  // The same connection carried both calls, and none was dialled for B.
  ASSERT_EQ(a.peers().size(), 2u);
  // The same client peer address means that both calls went over one connection.
  EXPECT_EQ(a.peers()[0], a.peers()[1]);
  EXPECT_EQ(TransferCreateGrpcConnections.load(), created + 1);
  EXPECT_EQ(GGrpcCache().GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 1}}));
}

TEST_F(GrpcPoolTest, BrokenConnectionFoundOnTakingIsClosedAndANewOneDialled) {
  TestTransferServer b;
  ASSERT_TRUE(b.ok());
  // A loopback address with nothing listening, so connecting to it fails.
  const std::string gone = "127.0.0.1:" + std::to_string(DeadPort());
  GrpcCache& pool = GGrpcCache();
  // A connection whose server has gone: its connection attempts fail.
  auto taken = pool.GetOneConn(gone);
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken->is_new);
  // A freshly dialled connection comes with an empty pooled address.
  EXPECT_EQ(taken->pooled_addr, "");
  ASSERT_TRUE(ReachState(taken->conn.C, GRPC_CHANNEL_TRANSIENT_FAILURE));
  // Put back while broken, it is counted under the dead address.
  pool.RestoreConn(std::move(taken->conn), gone);
  ASSERT_EQ(pool.GetConnNums()[gone], 1);

  // Taking for B meets the broken idle connection first; it is closed, its count drops to 0 and B
  // is dialled, as the checks and the log line show.
  auto next = pool.GetOneConn(b.addr());
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->is_new);
  EXPECT_EQ(next->conn.addr, b.addr());
  EXPECT_EQ(pool.GetConnNums()[gone], 0);
  next->conn.Close();
  // Closing the new connection puts it back under B's address.
  EXPECT_EQ(pool.GetConnNums()[b.addr()], 1);
  EXPECT_NE(LogText().find("[ERROR][grpc][GetOneConn] grpcConn from pool is not available, addr:" +
                           gone + "\n"),
            std::string::npos);
}

TEST_F(GrpcPoolTest, CloseOfABrokenConnectionDoesNotPoolIt) {
  const std::string gone = "127.0.0.1:" + std::to_string(DeadPort());
  GrpcCache& pool = GGrpcCache();
  auto taken = pool.GetOneConn(gone);
  ASSERT_TRUE(taken.ok());
  ASSERT_TRUE(ReachState(taken->conn.C, GRPC_CHANNEL_TRANSIENT_FAILURE));
  // Closing a broken connection releases its channel instead of returning it to the pool, so the
  // count stays 0.
  taken->conn.Close();
  EXPECT_EQ(taken->conn.C, nullptr);
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{gone, 0}}));
}

TEST_F(GrpcPoolTest, IdleConnectionThatIsNotReadyIsUsedAndLogged) {
  TestTransferServer a;
  ASSERT_TRUE(a.ok());
  GrpcCache& pool = GGrpcCache();
  // A channel that has not started connecting is idle, not broken.
  GrpcConn idle(*DialForCall(a.addr()), a.addr(), 0, &pool);
  ASSERT_EQ(idle.State(), GRPC_CHANNEL_IDLE);
  // mallocGrpcCache creates the address's entry with a count of 0, and RestoreConn then adds the
  // connection to it.
  pool.mallocGrpcCache(a.addr());
  pool.RestoreConn(std::move(idle), a.addr());
  // The requested address does not matter here: the idle connection to A is handed out, and its
  // IDLE state is only logged.
  auto again = pool.GetOneConn("127.0.0.1:1");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->pooled_addr, a.addr());
  again->conn.Close();
  EXPECT_NE(LogText().find("[INFO][grpc][GetOneConn] status info,status:IDLE, addr:" + a.addr()),
            std::string::npos);
}

TEST_F(GrpcPoolTest, FailedCallClearsTheServersConnections) {
  TestTransferServer a;
  ASSERT_TRUE(a.ok());
  config_->transfer.addr = a.addr();
  GrpcCache& pool = GGrpcCache();
  // Two idle connections to A.
  auto c1 = pool.GetOneConn(a.addr());
  auto c2 = pool.GetOneConn(a.addr());
  ASSERT_TRUE(c1.ok() && c2.ok());
  c1->conn.Close();
  c2->conn.Close();
  // Closing both puts them back, leaving two idle connections to A.
  ASSERT_EQ(pool.GetConnNums()[a.addr()], 2);

  // The server now refuses calls; the code and message reach the caller of Update unchanged.
  a.fail_code = grpc::StatusCode::UNAVAILABLE;
  absl::Status st = Update(Values(1), 0);
  EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(st.message(), "test server refuses");
  // The address is gone, with the connection the call used and the idle one.
  EXPECT_TRUE(pool.GetConnNums().empty());
  EXPECT_NE(LogText().find("[ERROR][grpc][Update] sender to transfer: " + a.addr() +
                           " failed: test server refuses"),
            std::string::npos);

  a.fail_code = grpc::StatusCode::OK;
  // With the address cleared, the next call must dial again, and the counter, the gauge and the
  // exposed metric all show the new total.
  const int64_t created = TransferCreateGrpcConnections.load();
  ASSERT_TRUE(Update(Values(1), 0).ok());
  EXPECT_EQ(TransferCreateGrpcConnections.load(), created + 1);
  EXPECT_EQ(TransferConnCreateNums().Get({kTransferCreateLabel}), static_cast<double>(created + 1));
  metrics::Registry registry;
  ASSERT_TRUE(RegisterConnGauges(registry).ok());
  EXPECT_NE(registry.Expose().find("transfer_connections_create{connections=\"TransferCreate\"} " +
                                   std::to_string(created + 1) + "\n"),
            std::string::npos)
      << registry.Expose();
}

TEST_F(GrpcPoolTest, ConnectionPutBackAfterItsAddressWasClearedIsClosed) {
  TestTransferServer a;
  ASSERT_TRUE(a.ok());
  GrpcCache& pool = GGrpcCache();
  auto taken = pool.GetOneConn(a.addr());
  ASSERT_TRUE(taken.ok());
  // The address is cleared while its connection is still checked out.
  pool.ClearConn({a.addr()});
  std::shared_ptr<grpc::Channel> channel = taken->conn.C;
  // Close finds no entry for the address, so it closes the connection rather than pooling it.
  taken->conn.Close();
  EXPECT_TRUE(pool.GetConnNums().empty());
  EXPECT_EQ(channel.use_count(), 1);  // only this test still holds the channel
}

TEST_F(GrpcPoolTest, DialOfAnUnusableTargetFails) {
  GrpcCache& pool = GGrpcCache();
  // Covers an empty target, a target with no host, and one with a space instead of a colon; none
  // may leave an entry behind.
  for (const std::string bad : {"", ":9000", "10.0.0.1 9000"}) {
    auto taken = pool.GetOneConn(bad);
    EXPECT_FALSE(taken.ok()) << bad;
  }
  EXPECT_TRUE(pool.GetConnNums().empty());
  EXPECT_NE(LogText().find("[ERROR][grpc][GetOneConn] new grpc connection error:"),
            std::string::npos);
}

TEST_F(GrpcPoolTest, GetConnToTakesOnlyThatServersConnections) {
  TestTransferServer a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  GrpcCache& pool = GGrpcCache();
  // GetConnTo looks only at connections pooled under the address it is given.
  auto first = pool.GetConnTo(a.addr());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->is_new);
  first->conn.Close();

  // An idle connection to A does not serve B ...
  auto to_b = pool.GetConnTo(b.addr());
  ASSERT_TRUE(to_b.ok());
  EXPECT_TRUE(to_b->is_new);
  EXPECT_EQ(to_b->conn.addr, b.addr());
  to_b->conn.Close();
  // ... and A gets its own back.
  auto again = pool.GetConnTo(a.addr());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->pooled_addr, a.addr());
  again->conn.Close();
  // Each address ends with one idle connection of its own.
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 1}, {b.addr(), 1}}));
}

TEST_F(GrpcPoolTest, GetConnToClosesABrokenConnectionAndDials) {
  const std::string gone = "127.0.0.1:" + std::to_string(DeadPort());
  GrpcCache& pool = GGrpcCache();
  auto taken = pool.GetConnTo(gone);
  ASSERT_TRUE(taken.ok());
  // A reference is kept to compare with the next connection and to count who still holds the
  // broken channel.
  std::shared_ptr<grpc::Channel> broken = taken->conn.C;
  ASSERT_TRUE(ReachState(broken, GRPC_CHANNEL_TRANSIENT_FAILURE));
  pool.RestoreConn(std::move(taken->conn), gone);
  ASSERT_EQ(pool.GetConnNums()[gone], 1);

  auto next = pool.GetConnTo(gone);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->is_new);
  EXPECT_NE(next->conn.C, broken);
  EXPECT_EQ(broken.use_count(), 1);  // the pool let go of the broken one
  EXPECT_NE(LogText().find("[ERROR][grpc][GetOneConn] grpcConn from pool is not available, addr:" +
                           gone + "\n"),
            std::string::npos);
}

TEST_F(GrpcPoolTest, SweeperRemovesAddressesThatLeftTheNameService) {
  const std::string a = "127.0.0.1:7001", b = "127.0.0.1:7002", c = "127.0.0.1:7003";
  RegisterInstances(naming::kTransferNs, {a, b, c});
  GrpcCache& pool = GGrpcCache();
  for (const std::string& addr : {a, b, c}) {
    pool.mallocGrpcCache(addr);
    // One pooled connection for each registered address.
    pool.RestoreConn(GrpcConn(*DialPooled(addr), addr, 0, &pool), addr);
  }
  ASSERT_EQ(pool.GetConnNums().size(), 3u);

  // B leaves the service; one sweep after 1800 s removes it and keeps the others.
  RegisterInstances(naming::kTransferNs, {a, c});
  {
    // The first sleep passes; the second reports the process stopping.
    test::TestClock clock;
    clock.StopAfterSleeps(1);
    // Two recorded sleeps of 1800 s mean one sweep ran between them, and that sweep dropped B.
    pool.ClearExpireConns(naming::kTransferNs);
    EXPECT_EQ(clock.sleeps(), (std::vector<core::Duration>{std::chrono::seconds(1800),
                                                           std::chrono::seconds(1800)}));
  }
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{a, 1}, {c, 1}}));
  EXPECT_NE(LogText().find("[INFO][grpc][ClearExpireConns] expire transfer nodes: [" + b + "]\n"),
            std::string::npos);
}

TEST_F(GrpcPoolTest, SweeperLeavesThePoolAloneWhenTheNameServiceFails) {
  GrpcCache& pool = GGrpcCache();
  pool.mallocGrpcCache("127.0.0.1:7001");
  // An address that was never registered makes the lookup fail, so even the address with no
  // connections is kept.
  pool.SweepOnce("neverfilled");
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{"127.0.0.1:7001", 0}}));
  EXPECT_NE(LogText().find("[ERROR][ClearExpireConns] get all transfer addrs failed: "
                           "shortname to zk node empty\n"),
            std::string::npos);
}

TEST_F(GrpcPoolTest, ConnInfoShowsWhenTheConnectionWasPutBack) {
  test::TestClock clock;  // at 1700000000
  TestTransferServer a;
  ASSERT_TRUE(a.ok());
  config_->transfer.addr = a.addr();
  GrpcCache& pool = GGrpcCache();
  auto taken = pool.GetOneConn(a.addr());
  ASSERT_TRUE(taken.ok());
  // The connection's timeStamp is the clock's Unix seconds when it was taken.
  EXPECT_EQ(taken->conn.timeStamp, 1700000000);
  clock.Advance(std::chrono::seconds(75));
  // Putting it back 75 s later is the moment that GetConnInfo reports.
  taken->conn.Close();

  std::time_t put_back = 1700000075;
  std::tm tm{};
  localtime_r(&put_back, &tm);
  char want[32];
  // The expected text is built in local time with the same format, so the check holds in any time
  // zone.
  std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(pool.GetConnInfo(),
            (std::map<std::string, std::vector<std::string>>{{a.addr(), {want}}}));
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int64_t>{{a.addr(), 1}}));
}

TEST_F(GrpcPoolTest, GetAllServiceAddrFormatsIpAndPort) {
  RegisterInstances(naming::kTransferNs, {"10.0.0.5:9000", "10.0.0.6:9001"});
  auto addrs = GetAllServiceAddr(naming::kTransferNs);
  ASSERT_TRUE(addrs.ok());
  EXPECT_EQ(*addrs, (std::set<std::string>{"10.0.0.5:9000", "10.0.0.6:9001"}));
  // An unknown namespace gives an error instead of an empty set.
  EXPECT_FALSE(GetAllServiceAddr("neverfilled").ok());
}

}  // namespace
}  // namespace delivery
