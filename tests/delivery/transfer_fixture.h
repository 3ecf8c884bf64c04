// Shared set-up of the connection pool and transfer client tests: a published
// configuration, instances in the process-wide name container, empty pools, and a
// capture of the agent log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "delivery/grpc_pool.h"
#include "naming/name_container.h"
#include "support/log_capture.h"

namespace delivery {

// Registers `addrs` ("ip:port") as the instances of `short_name`, replacing the
// previous ones; no addresses leaves the service without instances.
inline void RegisterInstances(const std::string& short_name,
                              const std::vector<std::string>& addrs) {
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<const naming::NameNodeContent>> nodes;
  for (const std::string& addr : addrs) {
    auto node = std::make_shared<naming::NameNodeContent>();
    const size_t colon = addr.rfind(':');
    node->set_ip(addr.substr(0, colon));
    node->set_port(static_cast<uint32_t>(std::stoul(addr.substr(colon + 1))));
    paths.push_back("/test/" + short_name + "/" + addr);
    nodes.push_back(std::move(node));
  }
  naming::GetNameContainer().SetNameBatch(short_name, paths, nodes);
}

// Each test starts with: a configuration with `ip` 10.9.8.7, timeout 5 s, a known
// token and no fixed transfer address; no instance of any service; empty pools.
// It ends with empty pools and no instances.
class TransferFixture : public ::testing::Test {
 protected:
  static constexpr char kToken[] = "8675309123";

  void SetUp() override {
    config_ = std::make_shared<core::GlobalConfig>();
    config_->ip.Set("10.9.8.7");
    config_->transfer.timeout = 5;
    config_->transfer.token.assign(kToken);
    core::SetConfig(config_);
    ClearInstances();
    InitGrpcCaches();
    EmptyPool(GGrpcCache());
    EmptyPool(HbsGrpcCache());
    log_ = test::LogCapture();
  }

  void TearDown() override {
    EmptyPool(GGrpcCache());
    EmptyPool(HbsGrpcCache());
    ClearInstances();
    core::SetConfig(std::make_shared<core::GlobalConfig>());
  }

  static void ClearInstances() {
    for (const char* name : {naming::kTransferNs, naming::kHeartbeatNs, naming::kTransferGray}) {
      RegisterInstances(name, {});
    }
  }

  static void EmptyPool(GrpcCache& pool) {
    std::vector<std::string> addrs;
    for (const auto& [addr, n] : pool.GetConnNums()) addrs.push_back(addr);
    pool.ClearConn(addrs);
  }

  // Everything logged since the test began.
  std::string LogText() const { return log_.Text(); }

  test::LogCapture log_;
  std::shared_ptr<core::GlobalConfig> config_;
};

}  // namespace delivery
