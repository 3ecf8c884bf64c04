// Shared set-up of the heartbeat client and task tests: the transfer fixture's
// configuration and empty pools, a heartbeat.timeout of 5 s, and one test heartbeat
// server registered as the only "heartbeatns" instance.
#pragma once

#include <gtest/gtest.h>

#include "delivery/transfer_fixture.h"
#include "control/hbs_test_server.h"
#include "naming/name_container.h"

namespace control {

class HbsFixture : public delivery::TransferFixture {
 protected:
  void SetUp() override {
    delivery::TransferFixture::SetUp();
    config_->heartbeat.timeout = 5;
    delivery::RegisterInstances(naming::kHeartbeatNs, {server_.addr()});
  }

  test::TestHbsServer server_;
};

}  // namespace control
