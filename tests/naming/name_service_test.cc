#include "naming/name_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/config.h"
#include "naming/zk_conn.h"
#include "support/log_capture.h"
#include "support/test_clock.h"
#include "support/wait.h"
#include "support/zk_server.h"

namespace naming {
namespace {

using test::LogCapture;
using test::TestClock;

using ::testing::ElementsAre;

constexpr std::chrono::seconds kWatchWait(10);

std::vector<std::string> Ips(const NameContainer& c, const std::string& short_name) {
  std::vector<std::string> ips;
  auto batch = c.GetNameBatch(short_name);
  if (batch.ok()) {
    for (const NameNodeContent& n : *batch) ips.push_back(n.ip());
  }
  return ips;
}

// A service node of its own on the shared server, and a capture of the log.
class NameServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto zk = test::SharedZkServer();
    ASSERT_TRUE(zk.ok()) << zk.status();
    cs_ = (*zk)->connect_string();
    auto admin = test::ZkAdmin::Connect(cs_);
    ASSERT_TRUE(admin.ok()) << admin.status();
    admin_ = *std::move(admin);
    svc_ = test::UniquePath("transfer");
  }

  absl::Status AddInstance(const std::string& child, const std::string& ip, uint32_t port) {
    return test::CreateInstanceNode(*admin_, svc_, child, ip, port);
  }

  // Every pause of the code under test (connecting, retrying) takes no time and
  // is recorded.
  std::optional<TestClock> clock_{std::in_place, TestClock::Mode::kInstant};
  LogCapture log_;
  std::string cs_;
  std::unique_ptr<test::ZkAdmin> admin_;
  std::string svc_;
};

TEST_F(NameServiceTest, FirstFillSkipsAChildWithoutPort) {
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  ASSERT_TRUE(AddInstance("b", "10.0.0.2", 9002).ok());
  NameNodeContent no_port;
  no_port.set_ip("10.0.0.3");
  ASSERT_TRUE(admin_->Create(svc_ + "/c", no_port.SerializePartialAsString()).ok());

  NameContainer c;
  updateNames(c, cs_, {{kTransferNs, svc_}});

  // The instances come in the order in which the server lists the children.
  auto listed = admin_->Children(svc_);
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> expected;
  for (const std::string& child : *listed) {
    if (child == "a") expected.push_back("10.0.0.1");
    if (child == "b") expected.push_back("10.0.0.2");
  }
  EXPECT_EQ(Ips(c, kTransferNs), expected);
  EXPECT_EQ(log_.Count("[ERROR]parse name node content error " + svc_ +
                       "/c name node: missing "
                       "required fields: port"),
            1);
  EXPECT_EQ(log_.Count("[INFO][NameContainer][FetchZkName] fetch name info from zk, shortname: "
                       "transferns, fullname: " +
                       svc_ + ", connstr: " + cs_),
            1);
  EXPECT_EQ(log_.Count("[INFO][NameContainer][FetchZkName] get children " + svc_ +
                       " instance success, children :["),
            1);
  EXPECT_EQ(log_.Count("[DEBUG][update_names]name container info: {transferns:["), 1);
  EXPECT_EQ(log_.Count("retry_times"), 0);
}

TEST_F(NameServiceTest, ServiceWithoutChildrenHasAnEmptyList) {
  ASSERT_TRUE(admin_->Create(svc_).ok());
  NameContainer c;
  updateNames(c, cs_, {{kTransferNs, svc_}});
  EXPECT_EQ(c.GetName(kTransferNs).status().message(), "shortname length to zk node empty");
}

TEST_F(NameServiceTest, DeletedInstanceLeavesTheListThroughTheWatch) {
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  ASSERT_TRUE(AddInstance("b", "10.0.0.2", 9002).ok());
  NameContainer c;
  ASSERT_TRUE(c.FetchZkName(cs_, kTransferNs, svc_).ok());
  ASSERT_EQ(Ips(c, kTransferNs).size(), 2u);
  EXPECT_EQ(c.LiveWatchChains(), 1u);

  ASSERT_TRUE(admin_->Delete(svc_ + "/a").ok());
  ASSERT_TRUE(test::WaitUntil([&] { return Ips(c, kTransferNs).size() == 1; }, kWatchWait));
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.2"));
  EXPECT_EQ(log_.Count("[INFO]cat watcher {Type:EventNodeChildrenChanged State:StateHasSession "
                       "Path:" +
                       svc_ + " Err:}"),
            1);

  // The chain re-armed: a new instance arrives the same way.
  ASSERT_TRUE(AddInstance("d", "10.0.0.4", 9004).ok());
  ASSERT_TRUE(test::WaitUntil([&] { return Ips(c, kTransferNs).size() == 2; }, kWatchWait));

  // The last instance leaving empties the list.
  ASSERT_TRUE(admin_->Delete(svc_ + "/b").ok());
  ASSERT_TRUE(admin_->Delete(svc_ + "/d").ok());
  ASSERT_TRUE(test::WaitUntil([&] { return !c.GetName(kTransferNs).ok(); }, kWatchWait));
  EXPECT_EQ(c.GetName(kTransferNs).status().message(), "shortname length to zk node empty");
  EXPECT_EQ(c.LiveWatchChains(), 1u);  // an empty service is still watched
}

TEST_F(NameServiceTest, DeletedServiceKeepsTheLastListAndEndsTheChain) {
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  NameContainer c;
  ASSERT_TRUE(c.FetchZkName(cs_, kTransferNs, svc_).ok());

  ASSERT_TRUE(admin_->Delete(svc_).ok());
  const std::string failed =
      "[ERROR]get children " + svc_ + " instance error, err :zk: node does not exist";
  ASSERT_TRUE(test::WaitUntil([&] { return log_.Count(failed) == 1; }, kWatchWait));
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.1"));

  // The chain has ended, so no watch is armed any more: a new service node goes
  // unnoticed.
  ASSERT_TRUE(test::WaitUntil([&] { return c.LiveWatchChains() == 0; }, kWatchWait));
  ASSERT_TRUE(AddInstance("b", "10.0.0.2", 9002).ok());
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.1"));
  EXPECT_EQ(log_.Count("[INFO]cat watcher"), 1);

  // Only a refresh picks it up.
  updateListNames(c, cs_, {{kTransferNs, svc_}});
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.2"));
  EXPECT_EQ(log_.Count("[DEBUG][nameservice][updateNames] name container info: {transferns:[" +
                       svc_ + "/b=10.0.0.2:9002]}"),
            1);
}

TEST_F(NameServiceTest, RefreshKeepsTheListWhenTheServiceIsMissing) {
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  NameContainer c;
  updateListNames(c, cs_, {{kTransferNs, svc_}});
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.1"));
  EXPECT_EQ(log_.Count("[INFO][NameContainer]"), 0);  // the refresh has no INFO lines

  ASSERT_TRUE(admin_->Delete(svc_).ok());
  updateListNames(c, cs_, {{kTransferNs, svc_}});
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.1"));
  EXPECT_EQ(log_.Count("[ERROR][name_container][FetchZkName] get children " + svc_ +
                       " instance error=zk: node does not exist"),
            1);
  EXPECT_EQ(log_.Count("[ERROR][nameservice][updateNames]fetch node name error: zk: node does "
                       "not exist, zk server: " +
                       cs_ + ", short name: transferns"),
            1);
}

TEST_F(NameServiceTest, UnreachableZooKeeperIsTriedThreeTimes) {
  auto port = test::FreePort();
  ASSERT_TRUE(port.ok());
  const std::string dead = "127.0.0.1:" + std::to_string(*port);
  NameContainer c;
  updateNames(c, dead, {{kTransferNs, svc_}});
  const std::string err = "connect zk server[\"[" + dead + "]\"] failed";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(log_.Count("[ERROR][update_names]fetch zkName err,  begin to retry, retry_times:" +
                         std::to_string(i) + ", err :" + err + "\n"),
              1)
        << i;
  }
  EXPECT_EQ(log_.Count("[ERROR][update_names]fetch zkName err,  zk_servers:" + dead +
                       ", short_name:transferns, full_name:" + svc_ + ", err:" + err + "\n"),
            1);
  EXPECT_EQ(log_.Count("[ERROR]get zk instance error " + err), 3);
  EXPECT_EQ(c.GetName(kTransferNs).status().message(), "shortname to zk node empty");
  // Each attempt waits out the one Connecting event of the single server, and
  // every failed attempt, the third included, is followed by the retry pause.
  const core::Duration connecting = std::chrono::seconds(1);
  const core::Duration retry = std::chrono::milliseconds(100);
  EXPECT_EQ(clock_->sleeps(),
            (std::vector<core::Duration>{connecting, retry, connecting, retry, connecting, retry}));
}

TEST(ZookeeperNameTest, GrayServiceOnlyWhenConfigured) {
  core::GlobalConfig config;
  config.heartbeat.ns = "/hb";
  config.transfer.ns.Set("/tr");
  EXPECT_EQ(BuildZookeeperName(config), (NameTable{{"heartbeatns", "/hb"}, {"transferns", "/tr"}}));
  config.heartbeat.ns = "";
  config.transfer.gray = "/gray";
  EXPECT_EQ(BuildZookeeperName(config),
            (NameTable{{"heartbeatns", ""}, {"transferns", "/tr"}, {"transfergray", "/gray"}}));
}

// The agent's start: the process-wide table, container and refresh task. The
// clock is manual, so the test decides when each pause of the refresh task ends;
// the process-wide state is reset before and after, whatever other tests left
// in the container or will put there.
class NameServiceStartTest : public NameServiceTest {
 protected:
  void SetUp() override {
    NameServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // A live client for the shared server in the pool, so the first fill makes no
    // pause of its own: the refresh task is the only one that sleeps.
    ASSERT_TRUE(GetZkInstance(cs_).ok());
    clock_.emplace(TestClock::Mode::kManual);
    ResetNameServiceForTest();
  }
  void TearDown() override {
    clock_->Stop();  // the refresh task's pause returns false and the task ends
    ResetNameServiceForTest();
  }

  // Waits until the code under test has begun its `n`th pause.
  bool PauseBegun(size_t n) {
    return test::WaitUntil([&] { return clock_->sleeps().size() >= n; }, kWatchWait);
  }
};

TEST_F(NameServiceStartTest, FillsTheProcessContainerAndRefreshesWithTheCurrentZk) {
  const std::string hb = test::UniquePath("heartbeat");
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  ASSERT_TRUE(test::CreateInstanceNode(*admin_, hb, "h", "10.0.1.1", 7001).ok());
  auto config = std::make_shared<core::GlobalConfig>();
  config->zk.Set(cs_);
  config->heartbeat.ns = hb;
  config->transfer.ns.Set(svc_);
  core::SetConfig(config);

  InitNameService();

  EXPECT_EQ(zookeeperName(), (NameTable{{"heartbeatns", hb}, {"transferns", svc_}}));
  auto tr = GetInstance(kTransferNs);
  ASSERT_TRUE(tr.has_value());
  EXPECT_EQ(tr->ip, "10.0.0.1");
  EXPECT_EQ(tr->port, 9001u);
  EXPECT_EQ(GetInstance(kHeartbeatNs)->port, 7001u);
  EXPECT_FALSE(GetInstance(kTransferGray).has_value());
  EXPECT_EQ(log_.Count("[ERROR]shortname to zk node empty"), 1);

  // The refresh reads `zk` when it runs: point it at a server that refuses.
  auto port = test::FreePort();
  ASSERT_TRUE(port.ok());
  const std::string dead = "127.0.0.1:" + std::to_string(*port);
  auto changed = std::make_shared<core::GlobalConfig>();
  changed->zk.Set(dead);
  core::SetConfig(changed);
  ASSERT_TRUE(PauseBegun(1));
  clock_->Advance(std::chrono::seconds(300));
  // Each of the two services meets the refusing server: one Connecting event and
  // its pause each.
  for (size_t pause = 2; pause <= 3; ++pause) {
    ASSERT_TRUE(PauseBegun(pause));
    clock_->Advance(std::chrono::seconds(1));
  }
  const std::string refresh_done = "[DEBUG][nameservice][updateNames] name container info:";
  ASSERT_TRUE(test::WaitUntil([&] { return log_.Count(refresh_done) == 1; }, kWatchWait));
  EXPECT_EQ(log_.Count("[ERROR][nameservice][updateNames]fetch node name error: connect zk "
                       "server[\"[" +
                       dead + "]\"] failed, zk server: " + dead + ", short name: transferns"),
            1);
  // A failed refresh leaves the lists as they were.
  EXPECT_EQ(GetInstance(kTransferNs)->ip, "10.0.0.1");
  // Then the task waits for the next period.
  ASSERT_TRUE(PauseBegun(4));
  EXPECT_EQ(clock_->sleeps(),
            (std::vector<core::Duration>{std::chrono::seconds(300), std::chrono::seconds(1),
                                         std::chrono::seconds(1), std::chrono::seconds(300)}));
}

}  // namespace
}  // namespace naming
