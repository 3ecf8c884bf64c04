// An HTTP server of a test's own on 127.0.0.1 and a free port, serving the
// handlers the test puts on it, with a small client for it. Stopped when
// destroyed. Used from one test thread; the handlers run on the server's workers.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/wait.h"

namespace test {

class LoopbackHttp {
 public:
  // `routes` puts the handlers on the server before it starts. `workers` > 0 sets
  // the number of worker threads (one per keep-alive connection served at once).
  explicit LoopbackHttp(const std::function<void(httplib::Server&)>& routes, int workers = 0) {
    server_.set_tcp_nodelay(true);
    if (workers > 0) {
      server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    }
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() has no effect before the loop runs, so wait for it (bounded).
    WaitUntil([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  ~LoopbackHttp() {
    server_.stop();
    thread_.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Status, body and content type of one request; status -1 when none came.
  struct Answer {
    int status = -1;
    std::string body;
    std::string type;
  };
  Answer Post(const std::string& path, const std::string& body) const {
    return Take(Client().Post(path, body, "application/json"));
  }
  Answer Get(const std::string& path) const { return Take(Client().Get(path)); }

  // A port that was free a moment ago and has nothing listening on it now.
  static int ClosedPort() {
    LoopbackHttp gone([](httplib::Server&) {});
    return gone.port();
  }

 private:
  httplib::Client Client() const {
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
