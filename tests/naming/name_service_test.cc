#include "naming/name_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/config.h"
#include "naming/zk_conn.h"
#include "support/log_capture.h"
#include "support/zk_server.h"

namespace naming {
namespace {

using test::LogCapture;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

template <typename Fn>
bool WaitUntil(Fn done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::vector<std::string> Ips(const NameContainer& c, const std::string& short_name) {
  std::vector<std::string> ips;
  auto batch = c.GetNameBatch(short_name);
  if (batch.ok()) {
    for (const NameNodeContent& n : *batch) ips.push_back(n.ip());
  }
  return ips;
}

class NameServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto zk = testsupport::SharedZkServer();
    ASSERT_TRUE(zk.ok()) << zk.status();
    cs_ = (*zk)->connect_string();
    auto admin = testsupport::ZkAdmin::Connect(cs_);
    ASSERT_TRUE(admin.ok()) << admin.status();
    admin_ = *std::move(admin);
    svc_ = testsupport::UniquePath("transfer");
  }

  absl::Status AddInstance(const std::string& child, const std::string& ip, uint32_t port) {
    return testsupport::CreateInstanceNode(*admin_, svc_, child, ip, port);
  }

  LogCapture log_;
  std::string cs_;
  std::unique_ptr<testsupport::ZkAdmin> admin_;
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

  ASSERT_TRUE(admin_->Delete(svc_ + "/a").ok());
  ASSERT_TRUE(WaitUntil([&] { return Ips(c, kTransferNs).size() == 1; }));
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.2"));
  EXPECT_EQ(log_.Count("[INFO]cat watcher {Type:EventNodeChildrenChanged State:StateHasSession "
                       "Path:" +
                       svc_ + " Err:}"),
            1);

  // The chain re-armed: a new instance arrives the same way.
  ASSERT_TRUE(AddInstance("d", "10.0.0.4", 9004).ok());
  ASSERT_TRUE(WaitUntil([&] { return Ips(c, kTransferNs).size() == 2; }));

  // The last instance leaving empties the list.
  ASSERT_TRUE(admin_->Delete(svc_ + "/b").ok());
  ASSERT_TRUE(admin_->Delete(svc_ + "/d").ok());
  ASSERT_TRUE(WaitUntil([&] { return !c.GetName(kTransferNs).ok(); }));
  EXPECT_EQ(c.GetName(kTransferNs).status().message(), "shortname length to zk node empty");
}

TEST_F(NameServiceTest, DeletedServiceKeepsTheLastListAndEndsTheChain) {
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  NameContainer c;
  ASSERT_TRUE(c.FetchZkName(cs_, kTransferNs, svc_).ok());

  ASSERT_TRUE(admin_->Delete(svc_).ok());
  const std::string failed =
      "[ERROR]get children " + svc_ + " instance error, err :zk: node does not exist";
  ASSERT_TRUE(WaitUntil([&] { return log_.Count(failed) == 1; }));
  EXPECT_THAT(Ips(c, kTransferNs), ElementsAre("10.0.0.1"));

  // No watch is armed any more: a new service node goes unnoticed.
  ASSERT_TRUE(AddInstance("b", "10.0.0.2", 9002).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
  auto port = testsupport::FreePort();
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

// Lets the test decide when the 300-second refresh pause ends; shorter pauses pass
// through as real sleeps.
class GateClock : public core::Clock {
 public:
  core::SystemTime Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(core::Duration d) override {
    if (d < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(d);
      return true;
    }
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return permits_ > 0 || closed_; });
    --waiting_;
    if (closed_) return false;
    if (permits_ > 0) --permits_;
    return true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    ++permits_;
    cv_.notify_all();
  }
  bool WaitForSleeper(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ > 0; });
  }
  // Ends every long pause for good, so the refresh task stops.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int permits_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
};

TEST_F(NameServiceTest, AgentStartFillsTheProcessContainerAndRefreshesWithTheCurrentZk) {
  static GateClock* gate = new GateClock();  // outlives the detached refresh task
  core::SetClockForTest(gate);
  const std::string hb = testsupport::UniquePath("heartbeat");
  ASSERT_TRUE(AddInstance("a", "10.0.0.1", 9001).ok());
  ASSERT_TRUE(testsupport::CreateInstanceNode(*admin_, hb, "h", "10.0.1.1", 7001).ok());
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
  auto port = testsupport::FreePort();
  ASSERT_TRUE(port.ok());
  const std::string dead = "127.0.0.1:" + std::to_string(*port);
  auto changed = std::make_shared<core::GlobalConfig>();
  changed->zk.Set(dead);
  core::SetConfig(changed);
  ASSERT_TRUE(gate->WaitForSleeper(std::chrono::seconds(10)));
  gate->Release();
  const std::string refresh_done = "[DEBUG][nameservice][updateNames] name container info:";
  ASSERT_TRUE(WaitUntil([&] { return log_.Count(refresh_done) == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(log_.Count("[ERROR][nameservice][updateNames]fetch node name error: connect zk "
                       "server[\"[" +
                       dead + "]\"] failed, zk server: " + dead + ", short name: transferns"),
            1);
  // A failed refresh leaves the lists as they were.
  EXPECT_EQ(GetInstance(kTransferNs)->ip, "10.0.0.1");

  gate->Close();
  core::SetClockForTest(nullptr);
}

}  // namespace
}  // namespace naming
