// A loopback HTTP file server for plugin downloads: serves the texts the
// test puts under their paths, answers 404 for anything else, counts requests.
// Stopped when destroyed.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "support/wait.h"

namespace test {

class FileServer {
 public:
  FileServer() {
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      absl::MutexLock lock(&mu_);
      ++requests_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() has no effect before the loop runs, so wait for it (bounded).
    WaitUntil([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }

  // The URL prefix a plugin's DownloadDomainName holds: "http://127.0.0.1:<port>/p/".
  std::string prefix() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p/"; }

  void Put(const std::string& name, std::string content) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    files_["/p/" + name] = std::move(content);
  }
  int Requests(const std::string& name) const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    auto it = requests_.find("/p/" + name);
    return it == requests_.end() ? 0 : it->second;
  }
  int AllRequests() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    int n = 0;
    for (const auto& [path, count] : requests_) n += count;
    return n;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable absl::Mutex mu_;
  std::map<std::string, std::string> files_ ABSL_GUARDED_BY(mu_);
  std::map<std::string, int> requests_ ABSL_GUARDED_BY(mu_);
};

}  // namespace test
