// The client against real servers: reads and watches through the session layer,
// and a client that loses its server and is replaced.
#include "naming/zk_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "naming/zk_conn.h"
#include "support/test_clock.h"
#include "support/wait.h"
#include "support/zk_server.h"

namespace naming {
namespace {

using test::TestClock;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::chrono::seconds kEventWait(10);

// Reads through `client` and returns once the server answered. The server sends a
// session's watch events before the answer to any later request of that session,
// and the client delivers both in the order they came, so an event sent before
// this read has reached its watch when this returns.
void RoundTrip(ZkClient& client) { ASSERT_TRUE(client.Get("/").ok()); }

class ZkLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto zk = test::SharedZkServer();
    ASSERT_TRUE(zk.ok()) << zk.status();
    server_ = *zk;
    auto admin = test::ZkAdmin::Connect(server_->connect_string());
    ASSERT_TRUE(admin.ok()) << admin.status();
    admin_ = *std::move(admin);
    root_ = test::UniquePath("svc");
  }

  TestClock clock_{TestClock::Mode::kInstant};  // connecting pauses take no time
  test::ZkServer* server_ = nullptr;
  std::unique_ptr<test::ZkAdmin> admin_;
  std::string root_;
};

TEST_F(ZkLiveTest, ReadsNodesAndReusesTheCachedClient) {
  ASSERT_TRUE(admin_->Create(root_ + "/a", "data-a").ok());
  ASSERT_TRUE(admin_->Create(root_ + "/b", "").ok());
  auto conn = GetZkInstance(server_->connect_string());
  ASSERT_TRUE(conn.ok()) << conn.status();
  EXPECT_EQ((*conn)->conn->State(), kStateHasSession);
  auto again = GetZkInstance(server_->connect_string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), conn->get());

  auto children = (*conn)->ListChildren(root_);
  ASSERT_TRUE(children.ok()) << children.status();
  EXPECT_THAT(*children, UnorderedElementsAre("a", "b"));
  auto data = (*conn)->GetNode(root_ + "/a");
  ASSERT_TRUE(data.ok()) << data.status();
  EXPECT_EQ(*data, "data-a");
  auto empty = (*conn)->GetNode(root_ + "/b");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  auto missing = (*conn)->GetNode(root_ + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "zk: node does not exist");
  EXPECT_EQ((*conn)->GetNode("").status().message(), "Invalid Path");
  EXPECT_EQ((*conn)->ListChildren("").status().message(), "Invalid Path");
  EXPECT_EQ((*conn)->GetChildrenWatcher("").status().message(), "zk: invalid path");
  EXPECT_EQ((*conn)->GetChildrenWatcher("relative/x").status().message(), "zk: invalid path");
  EXPECT_EQ((*conn)->GetChildrenWatcher(root_ + "/nope").status().message(),
            "zk: node does not exist");
}

TEST_F(ZkLiveTest, ChildWatchDeliversExactlyOneEvent) {
  ASSERT_TRUE(admin_->Create(root_ + "/a").ok());
  auto conn = GetZkInstance(server_->connect_string());
  ASSERT_TRUE(conn.ok()) << conn.status();
  ZkClient& client = *(*conn)->conn;
  auto w = (*conn)->GetChildrenWatcher(root_);
  ASSERT_TRUE(w.ok()) << w.status();
  EXPECT_THAT(w->children, ElementsAre("a"));
  EXPECT_EQ(w->stat.num_children, 1);
  RoundTrip(client);
  EXPECT_FALSE(w->watch->WaitFor(std::chrono::milliseconds(0)).has_value());

  ASSERT_TRUE(admin_->Create(root_ + "/b").ok());
  auto ev = w->watch->WaitFor(kEventWait);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->type, ZkEventType::kNodeChildrenChanged);
  EXPECT_EQ(ev->path, root_);
  EXPECT_EQ(TextForm(*ev),
            "{Type:EventNodeChildrenChanged State:StateHasSession Path:" + root_ + " Err:}");
  // A second change does not replace the one event.
  ASSERT_TRUE(admin_->Create(root_ + "/c").ok());
  RoundTrip(client);
  EXPECT_EQ(w->watch->Wait().type, ZkEventType::kNodeChildrenChanged);

  auto w2 = (*conn)->GetChildrenWatcher(root_);
  ASSERT_TRUE(w2.ok());
  ASSERT_TRUE(admin_->Delete(root_).ok());
  auto gone = w2->watch->WaitFor(kEventWait);
  ASSERT_TRUE(gone.has_value());
  // Deleting the children first changes the child list; either event ends the watch.
  EXPECT_TRUE(gone->type == ZkEventType::kNodeChildrenChanged ||
              gone->type == ZkEventType::kNodeDeleted);
}

// A server of its own, stopped and restarted under the client.
TEST(ZkSessionReplaceTest, ClientThatGaveUpIsReplaced) {
  TestClock clock(TestClock::Mode::kInstant);
  auto server = test::ZkServer::Start();
  ASSERT_TRUE(server.ok()) << server.status();
  const std::string cs = (*server)->connect_string();
  {
    auto admin = test::ZkAdmin::Connect(cs);
    ASSERT_TRUE(admin.ok()) << admin.status();
    ASSERT_TRUE((*admin)->Create("/svc/a", "kept").ok());
  }
  auto first = GetZkInstance(cs);
  ASSERT_TRUE(first.ok()) << first.status();
  std::shared_ptr<ZkConn> old = *first;
  auto w = old->GetChildrenWatcher("/svc");
  ASSERT_TRUE(w.ok()) << w.status();

  (*server)->Stop();
  // A single server: after the connection is lost the client pauses 1 s and gives up.
  ASSERT_TRUE(test::WaitUntil([&] { return old->conn->State() == kStateDisconnected; },
                              std::chrono::seconds(10)));
  auto dropped = w->watch->WaitFor(kEventWait);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->type, ZkEventType::kNotWatching);
  // The event queue is closed: once drained it reports Disconnected, without blocking.
  ZkEvent last;
  for (size_t i = 0; i <= ZkEventQueue::kCapacity; ++i) last = old->conn->Events().Pop();
  EXPECT_EQ(last.state, kStateDisconnected);
  EXPECT_FALSE(old->conn->Get("/svc/a").ok());

  ASSERT_TRUE((*server)->Restart().ok());
  // The dead client's read goes through a new client stored for the same string.
  auto data = old->GetNode("/svc/a");
  ASSERT_TRUE(data.ok()) << data.status();
  EXPECT_EQ(*data, "kept");
  auto now = GetZkInstance(cs);
  ASSERT_TRUE(now.ok()) << now.status();
  EXPECT_NE(now->get(), old.get());
  EXPECT_EQ((*now)->conn->State(), kStateHasSession);

  // The old client is no longer the stored one, so its reads cannot be redirected.
  auto orphan = old->GetNode("/svc/a");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.status().message(), "get connstr fail, conn is Invalid");
  EXPECT_EQ(old->ListChildren("/svc").status().message(), "get connstr fail, conn is Invalid");
}

// Two standalone servers: the session of one is unknown to the other, so moving
// there after the first one stops ends with an expired session.
TEST(ZkSessionReplaceTest, ClientMovesToAnotherServerAndIsReplacedWhenItsSessionIsGone) {
  TestClock clock(TestClock::Mode::kInstant);
  auto second_port = test::FreePort();
  ASSERT_TRUE(second_port.ok());
  auto first = test::ZkServer::Start();
  ASSERT_TRUE(first.ok()) << first.status();
  const std::string cs = (*first)->connect_string() + ",127.0.0.1:" + std::to_string(*second_port);
  // Only the first server runs now, so the client settles there.
  auto conn = GetZkInstance(cs);
  ASSERT_TRUE(conn.ok()) << conn.status();
  std::shared_ptr<ZkConn> old = *conn;
  auto w = old->GetChildrenWatcher("/");
  ASSERT_TRUE(w.ok()) << w.status();

  auto second = test::ZkServer::Start(*second_port);
  ASSERT_TRUE(second.ok()) << second.status();
  {
    auto admin = test::ZkAdmin::Connect((*second)->connect_string());
    ASSERT_TRUE(admin.ok()) << admin.status();
    ASSERT_TRUE((*admin)->Create("/only-on-second", "2").ok());
  }
  (*first)->Stop();

  ASSERT_TRUE(test::WaitUntil([&] { return old->conn->State() == kStateExpired; },
                              std::chrono::seconds(10)));
  auto dropped = w->watch->WaitFor(kEventWait);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->type, ZkEventType::kNotWatching);
  EXPECT_EQ(old->conn->Get("/only-on-second").status().message(),
            "zk: session has been expired by the server");

  auto now = GetZkInstance(cs);
  ASSERT_TRUE(now.ok()) << now.status();
  EXPECT_NE(now->get(), old.get());
  auto data = (*now)->GetNode("/only-on-second");
  ASSERT_TRUE(data.ok()) << data.status();
  EXPECT_EQ(*data, "2");
}

}  // namespace
}  // namespace naming
