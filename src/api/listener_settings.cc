#include "api/listener_settings.h"

#include <httplib.h>
#include <sys/socket.h>

#include <deque>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace api {
namespace {

// The library's task queue, replaced: a thread per connection, started on demand up
// to `max_threads` and kept for the listener's life. The library's own pool has a
// fixed thread count, and a keep-alive connection holds its thread while idle, so a
// handful of idle clients would stall every other request.
class ConnectionWorkers : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(size_t max_threads) : max_threads_(max_threads) {}
  ~ConnectionWorkers() override { shutdown(); }

  void enqueue(std::function<void()> fn) override ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    if (stopping_) return;  // the listener is closing; the socket is dropped with fn
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { Work(); });
    }
  }

  // Runs the connections already handed in, then joins every worker.
  void shutdown() override ABSL_LOCKS_EXCLUDED(mu_) {
    std::vector<std::thread> threads;
    {
      absl::MutexLock lock(&mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void Work() ABSL_LOCKS_EXCLUDED(mu_) {
    while (true) {
      std::function<void()> job;
      {
        absl::MutexLock lock(&mu_);
        ++idle_;
        mu_.Await(absl::Condition(this, &ConnectionWorkers::JobOrStopping));
        --idle_;
        if (jobs_.empty()) return;  // stopping, nothing left
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  bool JobOrStopping() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !jobs_.empty() || stopping_;
  }

  const size_t max_threads_;
  absl::Mutex mu_;
  std::deque<std::function<void()>> jobs_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);
  size_t idle_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace

void ApplyListenerSettings(httplib::Server& server) {
  // The library's default adds SO_REUSEPORT, with which a second agent (or anything
  // else) binding the same address and port would silently share its connections
  // instead of failing. SO_REUSEADDR alone still allows a restart over connections
  // left in TIME_WAIT.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_keep_alive_timeout(kIdleSeconds);
  // A keep-alive connection serves any number of requests; the idle limit closes it.
  server.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  server.set_read_timeout(kStallSeconds, 0);
  server.set_write_timeout(kStallSeconds, 0);
  server.new_task_queue = [] { return new ConnectionWorkers(kMaxWorkers); };
}

size_t HeaderBytes(const httplib::Request& req) {
  // "METHOD SP target SP version CRLF"
  size_t n = req.method.size() + 1 + req.target.size() + 1 + req.version.size() + 2;
  for (const auto& [name, value] : req.headers) n += name.size() + 2 + value.size() + 2;
  return n + 2;
}

}  // namespace api
