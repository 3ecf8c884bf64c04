// Shared set-up of the push and mini-host route tests: the transfer fixture's
// configuration (ip 10.9.8.7), a test transfer server as the only "transferns"
// instance, a second one ready to serve as "transfergray", and the routes under
// test on a loopback server (ServeRoutes).
#pragma once

#include <gtest/gtest.h>

#include "api/route_table.h"
#include "delivery/transfer_fixture.h"
#include "delivery/transfer_test_server.h"
#include "naming/name_container.h"
#include "support/loopback_http.h"

namespace api {

// A loopback server with the routes added to `engine`'s table.
inline std::unique_ptr<test::LoopbackHttp> ServeRoutes(Engine engine) {
  return std::make_unique<test::LoopbackHttp>([engine](httplib::Server& server) {
    for (const Route& r : AddedRoutes(engine)) {
      if (r.method == "GET") {
        server.Get(r.path, r.handler);
      } else {
        server.Post(r.path, r.handler);
      }
    }
  });
}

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
