// The local HTTP API's listeners: the outside address (`ip`), the loopback address
// and the bare-metal address, all on http.listen_port. StartHttp is called once by
// main after the control tasks have started; the listeners serve on threads of
// their own until the stop sequence closes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace api {

inline constexpr char kBareMetalHost[] = "192.168.101.1";

// Where the listeners bind.
struct HttpPlan {
  std::string ip;  // the outside address's host
  int64_t port = 0;
  std::string loopback_host = "127.0.0.1";
  std::string bare_metal_host = kBareMetalHost;
};

// Listeners that serve until Stop (or destruction). Stop is safe from any thread
// but the listeners' own workers.
class HttpListeners {
 public:
  HttpListeners() = default;
  ~HttpListeners();
  HttpListeners(const HttpListeners&) = delete;
  HttpListeners& operator=(const HttpListeners&) = delete;

  // Stops accepting connections; requests in progress go on. Does not wait.
  void Close();
  // Close, then waits for the open connections to end and joins the threads. An
  // idle keep-alive connection may hold this up to kIdleSeconds: close clients first.
  void Stop();
  // True when the bare-metal listener was bound.
  bool bare_metal_serving() const { return bare_metal_serving_; }

 private:
  friend absl::StatusOr<std::unique_ptr<HttpListeners>> ServeHttp(const HttpPlan& plan);
  // Serves every bound server on a thread of its own; returns once all accept.
  void Run();
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
  std::once_flag closed_;
  bool bare_metal_serving_ = false;
};

// Binds and serves:
//   - the main engine (profiler routes, MainRoutes, then AddedRoutes(kMain)) at
//     "<ip>:<port>" and at "<loopback_host>:<port>"; when `ip` is the loopback host
//     the address is served once;
//   - the bare-metal engine (profiler routes, then AddedRoutes(kBareMetal)) at
//     "<bare_metal_host>:<port>". Its bind failure (the usual case: the address is
//     not on this host) is logged at ERROR "[http][StartHttp] listen address: <outside
//     address> for BareMetal failed, err: <error>" and serving goes on without it.
// Writes "[INFO][http][StartHttp] http listening <outside> <loopback>" to the
// standard-error log. Error: a main-pair address could not be bound; the message is
// "listen tcp <address>: bind: <reason>" and nothing is left serving.
absl::StatusOr<std::unique_ptr<HttpListeners>> ServeHttp(const HttpPlan& plan);

// Starts the listeners from the process-wide configuration and returns at once;
// nothing when http.enabled is false. When a main-pair listener cannot serve, writes
// "[ERROR][http][StartHttp] <error>" to the standard-error log and ends the process
// with status 1. Adds a stop step that closes the listeners (new connections are
// refused; requests in progress are not waited for).
void StartHttp();

// Closes the listeners StartHttp started (the stop step; tests).
void StopHttp();

// Tests only: what StartHttp calls instead of ending the process (null restores the
// exit).
void SetHttpExitForTest(std::function<void(int)> exit_fn);

}  // namespace api
