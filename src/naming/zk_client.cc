#include "naming/zk_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zookeeper/zookeeper.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/random.h"

namespace naming {

std::string_view StateName(int code) {
  switch (code) {
    case kStateUnknown:
      return "StateUnknown";
    case kStateDisconnected:
      return "StateDisconnected";
    case kStateConnecting:
      return "StateConnecting";
    case kStateAuthFailed:
      return "StateAuthFailed";
    case kStateConnectedReadOnly:
      return "StateConnectedReadOnly";
    case kStateSaslAuthenticated:
      return "StateSaslAuthenticated";
    case kStateExpired:
      return "StateExpired";
    case kStateConnected:
      return "StateConnected";
    case kStateHasSession:
      return "StateHasSession";
  }
  return "unknown state";
}

std::string TextForm(const ZkEvent& e) {
  return core::Sprintf("{Type:%s State:%s Path:%s Err:%s}", EventTypeName(e.type),
                       StateName(e.state), e.path, e.err);
}

std::string_view EventTypeName(ZkEventType type) {
  switch (type) {
    case ZkEventType::kSession:
      return "EventSession";
    case ZkEventType::kNodeCreated:
      return "EventNodeCreated";
    case ZkEventType::kNodeDeleted:
      return "EventNodeDeleted";
    case ZkEventType::kNodeDataChanged:
      return "EventNodeDataChanged";
    case ZkEventType::kNodeChildrenChanged:
      return "EventNodeChildrenChanged";
    case ZkEventType::kNotWatching:
      return "EventNotWatching";
  }
  return "EventUnknown";
}

std::string ZkErrorText(int rc) {
  switch (rc) {
    case ZNONODE:
      return "zk: node does not exist";
    case ZNOAUTH:
      return "zk: not authenticated";
    case ZBADVERSION:
      return "zk: version conflict";
    case ZNOCHILDRENFOREPHEMERALS:
      return "zk: ephemeral nodes may not have children";
    case ZNODEEXISTS:
      return "zk: node already exists";
    case ZNOTEMPTY:
      return "zk: node has children";
    case ZSESSIONEXPIRED:
      return "zk: session has been expired by the server";
    case ZINVALIDACL:
      return "zk: invalid ACL specified";
    case ZAUTHFAILED:
      return "zk: client authentication failed";
    case ZCLOSING:
      return "zk: zookeeper is closing";
    case ZSESSIONMOVED:
      return "zk: session moved to another server, so operation is ignored";
    case ZCONNECTIONLOSS:
      return "zk: connection closed";
    case ZOPERATIONTIMEOUT:
      return "zk: operation timeout";
    case ZBADARGUMENTS:
      return "zk: bad arguments";
    case ZINVALIDSTATE:
      return "zk: invalid state";
  }
  const char* text = zerror(rc);
  return std::string("zk: ") + (text ? text : "unknown error");
}

namespace {

constexpr char kInvalidPath[] = "zk: invalid path";
constexpr char kNoServer[] = "zk: could not connect to a server";

bool ValidPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view piece(path.data() + start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    for (char c : piece) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return false;
    }
    start = end + 1;
  }
  return true;
}

ZkStat FromStat(const Stat* s) {
  ZkStat out;
  if (s == nullptr) return out;
  out.czxid = s->czxid;
  out.mzxid = s->mzxid;
  out.ctime = s->ctime;
  out.mtime = s->mtime;
  out.version = s->version;
  out.cversion = s->cversion;
  out.aversion = s->aversion;
  out.ephemeral_owner = s->ephemeralOwner;
  out.data_length = s->dataLength;
  out.num_children = s->numChildren;
  out.pzxid = s->pzxid;
  return out;
}

std::vector<std::string> FromStrings(const String_vector* sv) {
  std::vector<std::string> out;
  if (sv == nullptr) return out;
  out.reserve(static_cast<size_t>(std::max(sv->count, 0)));
  for (int32_t i = 0; i < sv->count; ++i) out.emplace_back(sv->data[i] ? sv->data[i] : "");
  return out;
}

// A resolved server address.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "ip:port" as the C library parses it (last colon ends the host)
};

std::string EndpointText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  uint16_t port = 0;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

absl::Status Resolve(const ServerEntry& entry, std::vector<Endpoint>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(entry.port);
  int rc = ::getaddrinfo(entry.host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return absl::UnavailableError("lookup " + entry.host + ": " + reason);
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Endpoint ep;
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    ep.text = EndpointText(ai->ai_addr);
    out->push_back(std::move(ep));
  }
  ::freeaddrinfo(res);
  return absl::OkStatus();
}

// Indices 0..n-1 in random order.
std::vector<size_t> Shuffled(size_t n, std::optional<size_t> skip = std::nullopt) {
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) {
    if (skip && *skip == i) continue;
    order.push_back(i);
  }
  for (size_t i = order.size(); i > 1; --i) {
    std::swap(order[i - 1], order[static_cast<size_t>(core::RandInt(static_cast<int64_t>(i)))]);
  }
  return order;
}

}  // namespace

absl::StatusOr<ServerEntry> ParseServerEntry(std::string_view entry) {
  auto fail = [&](std::string_view why) {
    return absl::InvalidArgumentError("address " + std::string(entry) + ": " + std::string(why));
  };
  ServerEntry out;
  std::string_view host;
  std::string_view port;
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (rest.empty()) {
      port = {};
    } else if (rest.front() != ':') {
      return fail("missing port in address");
    } else {
      port = rest.substr(1);
      if (port.empty()) return fail("missing port");
    }
  } else {
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      host = entry;
    } else {
      if (entry.find(':', colon + 1) != std::string_view::npos) {
        return fail("too many colons in address");
      }
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
      if (port.empty()) return fail("missing port");
    }
  }
  if (host.empty()) return fail("missing host");
  out.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
      return fail("invalid port");
    }
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

// ---- queue and watch ----

bool ZkEventQueue::Push(ZkEvent event) {
  std::lock_guard lock(mu_);
  if (closed_ || events_.size() >= kCapacity) return false;
  events_.push_back(std::move(event));
  cv_.notify_all();
  return true;
}

ZkEvent ZkEventQueue::Pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !events_.empty(); });
  if (events_.empty()) return ZkEvent{ZkEventType::kSession, kStateDisconnected, "", ""};
  ZkEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<ZkEvent> ZkEventQueue::PopFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); })) {
    return std::nullopt;
  }
  if (events_.empty()) return ZkEvent{ZkEventType::kSession, kStateDisconnected, "", ""};
  ZkEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void ZkEventQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

ZkEvent ZkWatch::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return event_.has_value(); });
  return *event_;
}

std::optional<ZkEvent> ZkWatch::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return event_.has_value(); })) return std::nullopt;
  return *event_;
}

bool ZkWatch::Fire(ZkEvent event) {
  std::lock_guard lock(mu_);
  if (event_) return false;
  event_ = std::move(event);
  cv_.notify_all();
  return true;
}

void ZkWatch::Cancel(std::string reason) {
  Fire(ZkEvent{ZkEventType::kNotWatching, kStateUnknown, "", std::move(reason)});
}

// ---- the client ----

// Everything the C library's callbacks reach. The callbacks get raw pointers to
// HandleCtx, WatchCtx and CallCtx objects owned here; those are freed only once the
// library can no longer call with them (after zookeeper_close, or after the one
// completion or node event that ends them).
struct ZkClient::Core {
  struct HandleCtx {
    Core* core;
    uint64_t gen;
  };
  struct WatchCtx {
    Core* core;
    std::string path;
    std::shared_ptr<ZkWatch> watch;
  };
  struct CallCtx {
    Core* core;
    bool done = false;
    int rc = ZOK;
    std::string data;
    std::vector<std::string> children;
    ZkStat stat;
  };

  Core(std::vector<Endpoint> eps, Options opts) : endpoints(std::move(eps)), options(opts) {}

  ~Core() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // ---- constant after construction ----
  const std::vector<Endpoint> endpoints;
  const Options options;
  int wake_fd = -1;  // becomes readable when stop is requested; interrupts a dial

  ZkEventQueue events;
  std::atomic<int> state{kStateConnecting};

  // The handle in use. Readers hold handle_mu shared while they issue a request;
  // the dialling task holds it exclusively to swap or close the handle.
  mutable std::shared_mutex handle_mu;
  zhandle_t* zh = nullptr;   // guarded by handle_mu
  std::string closed_error;  // guarded by handle_mu: the error of reads once ended

  std::mutex mu;
  std::condition_variable cv;  // session events, stop, completions
  bool stop = false;           // guarded by mu
  uint64_t gen = 0;            // guarded by mu: generation of the newest handle
  std::deque<std::pair<uint64_t, int>> session_events;           // guarded by mu
  std::vector<std::unique_ptr<HandleCtx>> handle_ctxs;           // guarded by mu
  std::map<WatchCtx*, std::unique_ptr<WatchCtx>> watches;        // guarded by mu
  std::map<CallCtx*, std::shared_ptr<CallCtx>> calls;            // guarded by mu

  std::thread task;

  // ---- C library callbacks ----
  static void OnSession(zhandle_t*, int type, int c_state, const char*, void* ctx) {
    if (type != ZOO_SESSION_EVENT || ctx == nullptr) return;
    auto* h = static_cast<HandleCtx*>(ctx);
    std::lock_guard lock(h->core->mu);
    h->core->session_events.emplace_back(h->gen, c_state);
    h->core->cv.notify_all();
  }

  static void OnWatch(zhandle_t*, int type, int, const char* path, void* ctx) {
    // Session events reach every watcher while the library reconnects; only the
    // node events end a watch. A lost session is handled by the dialling task.
    if (type == ZOO_SESSION_EVENT || ctx == nullptr) return;
    auto* w = static_cast<WatchCtx*>(ctx);
    Core* core = w->core;
    ZkEvent ev;
    if (type == ZOO_CHILD_EVENT) {
      ev.type = ZkEventType::kNodeChildrenChanged;
    } else if (type == ZOO_DELETED_EVENT) {
      ev.type = ZkEventType::kNodeDeleted;
    } else if (type == ZOO_CREATED_EVENT) {
      ev.type = ZkEventType::kNodeCreated;
    } else if (type == ZOO_CHANGED_EVENT) {
      ev.type = ZkEventType::kNodeDataChanged;
    } else {
      ev.type = ZkEventType::kNotWatching;
    }
    ev.state = core->state.load();
    ev.path = path ? path : w->path;
    std::lock_guard lock(core->mu);
    w->watch->Fire(std::move(ev));
    // The library forgets a watcher once it delivered its node event.
    core->watches.erase(w);
  }

  static CallCtx* Finish(int rc, const void* data) {
    auto* c = static_cast<CallCtx*>(const_cast<void*>(data));
    c->rc = rc;
    return c;
  }
  static void Done(CallCtx* c) {
    Core* core = c->core;
    std::lock_guard lock(core->mu);
    c->done = true;
    core->calls.erase(c);
    core->cv.notify_all();
  }
  static void OnData(int rc, const char* value, int len, const Stat* stat, const void* data) {
    CallCtx* c = Finish(rc, data);
    if (rc == ZOK && value != nullptr && len > 0) c->data.assign(value, static_cast<size_t>(len));
    c->stat = FromStat(stat);
    Done(c);
  }
  static void OnStrings(int rc, const String_vector* strings, const void* data) {
    CallCtx* c = Finish(rc, data);
    if (rc == ZOK) c->children = FromStrings(strings);
    Done(c);
  }
  static void OnStringsStat(int rc, const String_vector* strings, const Stat* stat,
                            const void* data) {
    CallCtx* c = Finish(rc, data);
    if (rc == ZOK) {
      c->children = FromStrings(strings);
      c->stat = FromStat(stat);
    }
    Done(c);
  }

  // ---- reads ----

  // Issues one request through `issue(zh, ctx)` and waits for its completion.
  template <typename Issue>
  absl::StatusOr<std::shared_ptr<CallCtx>> Call(Issue issue, WatchCtx* watch_ctx = nullptr) {
    auto call = std::make_shared<CallCtx>();
    call->core = this;
    {
      std::lock_guard lock(mu);
      calls.emplace(call.get(), call);
    }
    int rc;
    std::string closed;
    {
      std::shared_lock handle_lock(handle_mu);
      if (zh == nullptr) {
        closed = closed_error.empty() ? kNoServer : closed_error;
        rc = ZINVALIDSTATE;
      } else {
        rc = issue(zh, call.get());
      }
    }
    std::unique_lock lock(mu);
    if (rc != ZOK) {
      calls.erase(call.get());
      if (watch_ctx) watches.erase(watch_ctx);
      return absl::UnavailableError(closed.empty() ? ZkErrorText(rc) : closed);
    }
    cv.wait(lock, [&] { return call->done; });
    if (call->rc != ZOK) {
      // No watch is left registered for a failed read.
      if (watch_ctx) watches.erase(watch_ctx);
      return absl::UnavailableError(ZkErrorText(call->rc));
    }
    return call;
  }

  // ---- the dialling task ----

  bool Stopping() {
    std::lock_guard lock(mu);
    return stop;
  }

  // Waits up to `timeout` for a session event of handle `g`; gives its library
  // state, or nothing on time-out or stop. Events of older handles are dropped.
  std::optional<int> NextSessionEvent(uint64_t g, std::chrono::milliseconds timeout,
                                      bool forever = false) {
    std::unique_lock lock(mu);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!session_events.empty() && session_events.front().first != g) {
        session_events.pop_front();
      }
      if (!session_events.empty()) {
        int s = session_events.front().second;
        session_events.pop_front();
        return s;
      }
      if (stop) return std::nullopt;
      if (forever) {
        cv.wait(lock);
      } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
        // One last look before giving up.
        if (!session_events.empty() && session_events.front().first == g) continue;
        return std::nullopt;
      }
    }
  }

  // Pauses `d`; false when stop was requested.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stop; });
  }

  // A TCP connection to `ep` within the dial time-out, closed again at once.
  bool Dial(const Endpoint& ep) {
    int fd = ::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      auto deadline = std::chrono::steady_clock::now() + options.dial_timeout;
      while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (fds[1].revents & POLLIN)) break;
        int err = 0;
        socklen_t len = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        break;
      }
    }
    ::close(fd);
    return ok;
  }

  // Closes the current handle (if any). Pending reads fail, the armed watches get
  // NotWatching with `reason`, and every context of the handle is freed.
  void RetireHandle(const std::string& reason, const std::string& closed_err) {
    zhandle_t* old = nullptr;
    {
      std::unique_lock handle_lock(handle_mu);
      old = zh;
      zh = nullptr;
      if (!closed_err.empty()) closed_error = closed_err;
    }
    // Completes pending requests with ZCLOSING and joins the library's threads:
    // no callback runs after it returns.
    if (old != nullptr) zookeeper_close(old);
    std::lock_guard lock(mu);
    for (auto& [ptr, w] : watches) {
      w->watch->Fire(ZkEvent{ZkEventType::kNotWatching, state.load(), w->path, reason});
    }
    watches.clear();
    for (auto& [ptr, c] : calls) {
      c->rc = ZCLOSING;
      c->done = true;
    }
    calls.clear();
    handle_ctxs.clear();
    session_events.clear();
    cv.notify_all();
  }

  // The end of the client's life: `final_state` for good.
  void End(int final_state, const std::string& err) {
    state.store(final_state);
    RetireHandle(err, err);
    events.Close();
  }

  enum class Attach { kAttached, kFailed, kExpired, kAuthFailed };

  // Hands `ep` (which just took a TCP connection) to a new library handle and waits
  // for the session. `clientid` resumes an existing session.
  Attach AttachTo(const Endpoint& ep, const clientid_t* clientid) {
    uint64_t g;
    HandleCtx* ctx;
    {
      std::lock_guard lock(mu);
      g = ++gen;
      handle_ctxs.push_back(std::make_unique<HandleCtx>(HandleCtx{this, g}));
      ctx = handle_ctxs.back().get();
    }
    zhandle_t* h = zookeeper_init(ep.text.c_str(), &Core::OnSession,
                                  static_cast<int>(options.session_timeout.count()), clientid,
                                  ctx, 0);
    if (h == nullptr) return Attach::kFailed;
    {
      std::unique_lock handle_lock(handle_mu);
      zh = h;
    }
    auto deadline = std::chrono::steady_clock::now() + options.handshake_wait;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::optional<int> s = NextSessionEvent(g, left);
      if (!s) break;
      if (*s == ZOO_CONNECTED_STATE) {
        state.store(kStateHasSession);
        events.Push(ZkEvent{ZkEventType::kSession, kStateConnected, "", ""});
        events.Push(ZkEvent{ZkEventType::kSession, kStateHasSession, "", ""});
        return Attach::kAttached;
      }
      if (*s == ZOO_EXPIRED_SESSION_STATE) return Attach::kExpired;
      if (*s == ZOO_AUTH_FAILED_STATE) return Attach::kAuthFailed;
    }
    RetireHandle("zk: connection closed", "");
    return Attach::kFailed;
  }

  void Connecting() {
    state.store(kStateConnecting);
    events.Push(ZkEvent{ZkEventType::kSession, kStateConnecting, "", ""});
  }

  // Ends the client for a handle that reported a final library state.
  void EndFor(Attach r) {
    if (r == Attach::kExpired) {
      End(kStateExpired, ZkErrorText(ZSESSIONEXPIRED));
    } else {
      End(kStateAuthFailed, ZkErrorText(ZAUTHFAILED));
    }
  }

  void Run() {
    std::optional<size_t> current;
    for (size_t i : Shuffled(endpoints.size())) {
      if (Stopping()) break;
      Connecting();
      if (!Dial(endpoints[i])) continue;
      Attach r = AttachTo(endpoints[i], nullptr);
      if (r == Attach::kAttached) {
        current = i;
        break;
      }
      if (r != Attach::kFailed) return EndFor(r);
    }
    if (!current) {
      if (Pause(options.give_up_pause)) return End(kStateDisconnected, kNoServer);
      return End(kStateDisconnected, ZkErrorText(ZCLOSING));
    }
    while (true) {
      uint64_t g;
      {
        std::lock_guard lock(mu);
        g = gen;
      }
      std::optional<int> s = NextSessionEvent(g, std::chrono::milliseconds(0), true);
      if (!s) return End(kStateDisconnected, ZkErrorText(ZCLOSING));
      if (*s == ZOO_CONNECTED_STATE) {
        state.store(kStateHasSession);
      } else if (*s == ZOO_EXPIRED_SESSION_STATE) {
        return EndFor(Attach::kExpired);
      } else if (*s == ZOO_AUTH_FAILED_STATE) {
        return EndFor(Attach::kAuthFailed);
      } else if (!Failover(&current)) {
        return;
      }
    }
  }

  // The connection of an established session was lost. Tries every other server
  // once; the library meanwhile retries the lost one by itself, and a session it
  // gets back there ends the search. False when the client has ended.
  bool Failover(std::optional<size_t>* current) {
    state.store(kStateConnecting);
    std::optional<clientid_t> session;
    {
      std::shared_lock handle_lock(handle_mu);
      if (zh != nullptr) session = *zoo_client_id(zh);
    }
    auto resumed = [&](std::chrono::milliseconds wait) -> std::optional<bool> {
      uint64_t g;
      {
        std::lock_guard lock(mu);
        g = gen;
      }
      std::optional<int> s = NextSessionEvent(g, wait);
      if (!s) return std::nullopt;
      if (*s == ZOO_CONNECTED_STATE) return true;
      if (*s == ZOO_EXPIRED_SESSION_STATE || *s == ZOO_AUTH_FAILED_STATE) return false;
      return std::nullopt;
    };
    bool have_handle = true;
    for (size_t j : Shuffled(endpoints.size(), *current)) {
      if (Stopping()) break;
      if (have_handle) {
        if (auto r = resumed(std::chrono::milliseconds(0)); r.has_value()) {
          if (*r) {
            state.store(kStateHasSession);
            return true;
          }
          End(kStateExpired, ZkErrorText(ZSESSIONEXPIRED));
          return false;
        }
      }
      Connecting();
      if (!Dial(endpoints[j])) continue;
      // The new handle resumes the session but knows nothing of the old handle's
      // watches: they are dropped, and their owners read again and re-arm.
      RetireHandle("zk: connection closed", "");
      have_handle = false;
      Attach r = AttachTo(endpoints[j], session ? &*session : nullptr);
      if (r == Attach::kAttached) {
        *current = j;
        return true;
      }
      if (r != Attach::kFailed) {
        EndFor(r);
        return false;
      }
    }
    if (Stopping()) {
      End(kStateDisconnected, ZkErrorText(ZCLOSING));
      return false;
    }
    if (have_handle) {
      // The pause before giving up; the lost server may still take the session back.
      auto deadline = std::chrono::steady_clock::now() + options.give_up_pause;
      while (!Stopping()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto r = resumed(left);
        if (!r.has_value()) continue;
        if (*r) {
          state.store(kStateHasSession);
          return true;
        }
        End(kStateExpired, ZkErrorText(ZSESSIONEXPIRED));
        return false;
      }
    } else {
      Pause(options.give_up_pause);
    }
    if (Stopping()) {
      End(kStateDisconnected, ZkErrorText(ZCLOSING));
      return false;
    }
    End(kStateDisconnected, kNoServer);
    return false;
  }
};

ZkClient::ZkClient(std::unique_ptr<Core> core) : core_(std::move(core)) {}

ZkClient::~ZkClient() { Close(); }

absl::StatusOr<std::shared_ptr<ZkClient>> ZkClient::Connect(
    const std::vector<std::string>& servers, std::chrono::milliseconds session_timeout) {
  Options options;
  options.session_timeout = session_timeout;
  return Connect(servers, options);
}

absl::StatusOr<std::shared_ptr<ZkClient>> ZkClient::Connect(const std::vector<std::string>& servers,
                                                           const Options& options) {
  std::vector<Endpoint> endpoints;
  for (const std::string& s : servers) {
    absl::StatusOr<ServerEntry> entry = ParseServerEntry(s);
    if (!entry.ok()) return entry.status();
    if (absl::Status st = Resolve(*entry, &endpoints); !st.ok()) return st;
  }
  if (endpoints.empty()) return absl::InvalidArgumentError("zk: server list must not be empty");
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return absl::InternalError(std::string("eventfd: ") + std::strerror(errno));
  auto core = std::make_unique<Core>(std::move(endpoints), options);
  core->wake_fd = wake;
  Core* raw = core.get();
  std::shared_ptr<ZkClient> client(new ZkClient(std::move(core)));
  raw->task = std::thread([raw] { raw->Run(); });
  return client;
}

ZkEventQueue& ZkClient::Events() { return core_->events; }

int ZkClient::State() const { return core_->state.load(); }

std::vector<std::string> ZkClient::Servers() const {
  std::vector<std::string> out;
  for (const Endpoint& ep : core_->endpoints) out.push_back(ep.text);
  return out;
}

absl::StatusOr<std::string> ZkClient::Get(const std::string& path) {
  if (!ValidPath(path)) return absl::InvalidArgumentError(kInvalidPath);
  auto call = core_->Call([&](zhandle_t* h, Core::CallCtx* c) {
    return zoo_aget(h, path.c_str(), 0, &Core::OnData, c);
  });
  if (!call.ok()) return call.status();
  return std::move((*call)->data);
}

absl::StatusOr<std::vector<std::string>> ZkClient::Children(const std::string& path) {
  if (!ValidPath(path)) return absl::InvalidArgumentError(kInvalidPath);
  auto call = core_->Call([&](zhandle_t* h, Core::CallCtx* c) {
    return zoo_aget_children(h, path.c_str(), 0, &Core::OnStrings, c);
  });
  if (!call.ok()) return call.status();
  return std::move((*call)->children);
}

absl::StatusOr<ChildrenWatchResult> ZkClient::ChildrenW(const std::string& path) {
  if (!ValidPath(path)) return absl::InvalidArgumentError(kInvalidPath);
  auto watch = std::make_shared<ZkWatch>();
  Core::WatchCtx* wctx;
  {
    std::lock_guard lock(core_->mu);
    auto owned = std::make_unique<Core::WatchCtx>(Core::WatchCtx{core_.get(), path, watch});
    wctx = owned.get();
    core_->watches.emplace(wctx, std::move(owned));
  }
  auto call = core_->Call(
      [&](zhandle_t* h, Core::CallCtx* c) {
        return zoo_awget_children2(h, path.c_str(), &Core::OnWatch, wctx, &Core::OnStringsStat, c);
      },
      wctx);
  if (!call.ok()) return call.status();
  ChildrenWatchResult out;
  out.children = std::move((*call)->children);
  out.stat = (*call)->stat;
  out.watch = std::move(watch);
  return out;
}

void ZkClient::Close() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mu);
    core_->stop = true;
    core_->cv.notify_all();
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(core_->wake_fd, &one, sizeof one);
  if (core_->task.joinable() && core_->task.get_id() != std::this_thread::get_id()) {
    core_->task.join();
  }
}

}  // namespace naming
