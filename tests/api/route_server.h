// An HTTP server of the test's own on 127.0.0.1 and a free port that serves the
// routes given to it (the handlers under test), with a client for it. Stopped when
// destroyed.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "api/route_table.h"
#include "support/wait.h"

namespace test {

class RouteServer {
 public:
  explicit RouteServer(const std::vector<api::Route>& routes) {
    server_.set_tcp_nodelay(true);
    for (const api::Route& r : routes) {
      if (r.method == "GET") {
        server_.Get(r.path, r.handler);
      } else {
        server_.Post(r.path, r.handler);
      }
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitUntil([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  ~RouteServer() {
    server_.stop();
    thread_.join();
  }
  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  int port() const { return port_; }

  // Status, body and content type of one request; status -1 when none came.
  struct Answer {
    int status = -1;
    std::string body;
    std::string type;
  };
  Answer Post(const std::string& path, const std::string& body) {
    return Take(Client().Post(path, body, "application/json"));
  }
  Answer Get(const std::string& path) { return Take(Client().Get(path)); }

 private:
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }
  static Answer Take(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.type = r->get_header_value("Content-Type");
    return a;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace test
