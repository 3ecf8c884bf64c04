#include "api/http.h"

#include <httplib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "api/engine.h"
#include "api/pprof.h"
#include "api/route_table.h"
#include "api/routes.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/stderr_log.h"

namespace api {
namespace {

std::string Address(const std::string& host, int64_t port) {
  return host + ":" + std::to_string(port);
}

// Binds `server` to host:port. Error: "listen tcp <host:port>: bind: <reason>".
absl::Status Bind(httplib::Server& server, const std::string& host, int64_t port) {
  errno = 0;
  if (port < 0 || port > 65535) {
    return absl::InvalidArgumentError("listen tcp " + Address(host, port) + ": invalid port");
  }
  if (server.bind_to_port(host, static_cast<int>(port))) return absl::OkStatus();
  const int err = errno;
  return absl::UnavailableError("listen tcp " + Address(host, port) +
                                ": bind: " + (err ? std::strerror(err) : "cannot bind"));
}

std::vector<Route> MainEngineRoutes() {
  std::vector<Route> routes = ProfilerRoutes();
  for (Route& r : MainRoutes()) routes.push_back(std::move(r));
  for (Route& r : AddedRoutes(Engine::kMain)) routes.push_back(std::move(r));
  return routes;
}

std::vector<Route> BareMetalEngineRoutes() {
  std::vector<Route> routes = ProfilerRoutes();
  for (Route& r : AddedRoutes(Engine::kBareMetal)) routes.push_back(std::move(r));
  return routes;
}

struct Started {
  absl::Mutex mu;
  std::unique_ptr<HttpListeners> listeners ABSL_GUARDED_BY(mu);
  std::function<void(int)> exit_fn ABSL_GUARDED_BY(mu);
};

Started& GetStarted() {
  static auto* started = new Started();
  return *started;
}

}  // namespace

HttpListeners::~HttpListeners() { Stop(); }

void HttpListeners::Close() {
  // Once only: the library's stop() is not meant to be repeated.
  std::call_once(closed_, [this] {
    for (auto& s : servers_) s->stop();
  });
}

void HttpListeners::Stop() {
  Close();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void HttpListeners::Run() {
  for (auto& server : servers_) {
    threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
  }
  // The library ignores a stop() that comes before its accept loop runs; wait for the
  // loops so that Stop always finds them running. The sockets are bound and listening
  // already, so connections made meanwhile wait in the backlog.
  for (auto& server : servers_) {
    for (int i = 0; i < 5000 && !server->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

absl::StatusOr<std::unique_ptr<HttpListeners>> ServeHttp(const HttpPlan& plan) {
  auto listeners = std::make_unique<HttpListeners>();
  const std::string outside = Address(plan.ip, plan.port);
  const std::string loopback = Address(plan.loopback_host, plan.port);
  const std::vector<Route> main_routes = MainEngineRoutes();

  // An `ip` equal to the loopback host would make the second bind fail on the
  // first one's port: that address is served once.
  std::vector<std::string> hosts = {plan.ip};
  if (plan.ip != plan.loopback_host) hosts.push_back(plan.loopback_host);
  for (const std::string& host : hosts) {
    std::unique_ptr<httplib::Server> server = BuildEngine(main_routes);
    if (absl::Status st = Bind(*server, host, plan.port); !st.ok()) {
      // The library closes a bound socket only from its serving loop: run the loops of
      // those bound so far, and let `listeners` stop them on its way out.
      listeners->Run();
      return st;
    }
    listeners->servers_.push_back(std::move(server));
  }
  SLOG("[INFO][http][StartHttp] http listening", outside, loopback);

  std::unique_ptr<httplib::Server> bare = BuildEngine(BareMetalEngineRoutes());
  if (absl::Status st = Bind(*bare, plan.bare_metal_host, plan.port); st.ok()) {
    listeners->servers_.push_back(std::move(bare));
    listeners->bare_metal_serving_ = true;
  } else {
    ERRORF("[http][StartHttp] listen address: %s for BareMetal failed, err: %s", outside,
           st.message());
  }
  listeners->Run();
  return listeners;
}

void StartHttp() {
  auto config = core::Config();
  if (!config->http.enabled) return;
  HttpPlan plan;
  plan.ip = config->ip.Get();
  plan.port = config->http.listen_port;
  absl::StatusOr<std::unique_ptr<HttpListeners>> started = ServeHttp(plan);
  Started& s = GetStarted();
  if (!started.ok()) {
    // The label keeps its own trailing blank and is joined by one more.
    SLOG("[ERROR][http][StartHttp] ", started.status().message());
    std::function<void(int)> exit_fn;
    {
      absl::MutexLock lock(&s.mu);
      exit_fn = s.exit_fn;
    }
    if (exit_fn) {
      exit_fn(1);
      return;
    }
    std::_Exit(1);
  }
  {
    absl::MutexLock lock(&s.mu);
    s.listeners = std::move(*started);
  }
  core::AddStopStep("http listeners", [] {
    Started& s = GetStarted();
    absl::MutexLock lock(&s.mu);
    if (s.listeners) s.listeners->Close();
  });
}

void SetHttpExitForTest(std::function<void(int)> exit_fn) {
  Started& s = GetStarted();
  absl::MutexLock lock(&s.mu);
  s.exit_fn = std::move(exit_fn);
}

void StopHttp() {
  std::unique_ptr<HttpListeners> listeners;
  {
    Started& s = GetStarted();
    absl::MutexLock lock(&s.mu);
    listeners.swap(s.listeners);
  }
  if (listeners) listeners->Stop();
}

}  // namespace api
