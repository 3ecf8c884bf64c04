// A loopback HTTP file server for plugin downloads: serves the texts the
// test puts under their paths, answers 404 for anything else, counts requests.
// Stopped when destroyed.
#pragma once

#include <httplib.h>

#include <map>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "support/loopback_http.h"

namespace test {

class FileServer {
 public:
  FileServer() = default;

  // The URL prefix a plugin's DownloadDomainName holds: "http://127.0.0.1:<port>/p/".
  std::string prefix() const { return http_.base() + "/p/"; }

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
  mutable absl::Mutex mu_;
  std::map<std::string, std::string> files_ ABSL_GUARDED_BY(mu_);
  std::map<std::string, int> requests_ ABSL_GUARDED_BY(mu_);
  // Last: stopped first, while the tables its handler reads still exist.
  LoopbackHttp http_{[this](httplib::Server& server) {
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      absl::MutexLock lock(&mu_);
      ++requests_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
  }};
};

}  // namespace test
