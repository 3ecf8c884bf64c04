// Shared set-up of the push and mini-host route tests: the transfer fixture's
// configuration (ip 10.9.8.7), a test transfer server as the only "transferns"
// instance, a second one ready to serve as "transfergray", and the routes under
// test on a loopback server.
#pragma once

#include <gtest/gtest.h>

#include "api/route_server.h"
#include "api/route_table.h"
#include "delivery/transfer_fixture.h"
#include "delivery/transfer_test_server.h"
#include "naming/name_container.h"

namespace api {

class PushFixture : public delivery::TransferFixture {
 protected:
  void SetUp() override {
    delivery::TransferFixture::SetUp();
    delivery::RegisterInstances(naming::kTransferNs, {transfer_.addr()});
  }

  // Turns the gray path on, with `gray_` as its only instance.
  void EnableGray() {
    config_->transfer.gray = "/gray";
    delivery::RegisterInstances(naming::kTransferGray, {gray_.addr()});
  }

  test::TestTransferServer transfer_;
  test::TestTransferServer gray_;
};

}  // namespace api
