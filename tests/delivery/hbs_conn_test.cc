/*
 * Checks how GetOneHbsConn chooses a heartbeat server: it hashes the host's configured ip onto the
 * ring of instances registered under the heartbeat namespace. With no instances it fails and logs
 * the error. Repeated calls for one host land on the same server and reuse its pooled connection.
 * TransferFixture supplies the config, the naming registration and the captured log text.
 */
#include "delivery/hbs_conn.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "delivery/hash_ring.h"
#include "delivery/transfer_fixture.h"
#include "delivery/transfer_test_server.h"

namespace delivery {
namespace {

using test::TestTransferServer;

class GrpcHbsConnTest : public TransferFixture {};

TEST_F(GrpcHbsConnTest, FailsWithoutServers) {
  auto taken = GetOneHbsConn(HbsGrpcCache());
  ASSERT_FALSE(taken.ok());
  // With nothing registered, the error comes from looking up the service address, and its message
  // is passed through unchanged in both the status and the log line.
  EXPECT_EQ(taken.status().message(), "shortname length to zk node empty");
  EXPECT_NE(LogText().find("[ERROR][grpc][GetOneHbsConn] get service addr failed, "
                           "error:shortname length to zk node empty\n"),
            std::string::npos);
}

TEST_F(GrpcHbsConnTest, RingPicksTheSameServerForTheSameIp) {
  // Live servers, so the pooled connections stay healthy between the calls.
  TestTransferServer s1, s2, s3, s4;
  const std::vector<std::string> servers = {s1.addr(), s2.addr(), s3.addr(), s4.addr()};
  RegisterInstances(naming::kHeartbeatNs, servers);
  GrpcCache& pool = HbsGrpcCache();
  std::set<std::string> chosen_for_hosts;
  for (const std::string ip : {"10.9.8.7", "10.20.30.40", "172.16.5.4", "192.168.0.9"}) {
    // The choice keys on the configured ip, so setting it here changes which server the ring
    // should give.
    config_->ip.Set(ip);
    // The expected owner is computed independently, from the same ring over the same four
    // addresses.
    const std::string want =
        *PickFromRing(std::set<std::string>(servers.begin(), servers.end()), ip);
    for (int call = 0; call < 3; ++call) {
      auto taken = GetOneHbsConn(pool);
      ASSERT_TRUE(taken.ok());
      EXPECT_EQ(taken->conn.addr, want) << ip;
      // The first call of a host may dial; later ones take the idle connection back.
      if (call > 0) {
        EXPECT_FALSE(taken->is_new) << ip;
      }
      // Each call's connection is closed before the next call. The test expects later calls for
      // the same host to report is_new false, so no second dial happens.
      taken->conn.Close();
    }
    chosen_for_hosts.insert(want);
  }
  // Four hosts over four servers must reach at least two distinct servers, which rules out a ring
  // that sends every key to one place.
  EXPECT_GT(chosen_for_hosts.size(), 1u);
}

}  // namespace
}  // namespace delivery
