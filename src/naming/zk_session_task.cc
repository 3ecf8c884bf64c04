// The session task of a ZkClient: it dials the servers itself, hands a server that
// took the TCP connection to a new C library handle, follows the session's events,
// fails over to another server when the connection is lost, and ends the client
// for good when no server takes it or the session is gone.
#include <utility>

#include "naming/zk_core.h"
#include "naming/zk_library_log.h"

namespace naming {
namespace {

using Attach = ZkClient::Core::Attach;

// The decoded session states that settle a handle's session; nothing for the
// states on the way (connecting, a lost connection).
std::optional<Attach> Settled(int state) {
  if (state == kStateHasSession) return Attach::kAttached;
  if (state == kStateExpired) return Attach::kExpired;
  if (state == kStateAuthFailed) return Attach::kAuthFailed;
  return std::nullopt;
}

}  // namespace

void ZkClient::Core::OnSession(zhandle_t*, int type, int c_state, const char*, void* ctx) {
  if (ctx == nullptr) return;
  ZkEvent ev = DecodeWatcherEvent(type, c_state, nullptr);
  if (ev.type != ZkEventType::kSession) return;
  auto* h = static_cast<HandleCtx*>(ctx);
  absl::MutexLock lock(&h->core->mu);
  h->core->session_events.push_back(SessionEvent{h->gen, ev.state});
}

bool ZkClient::Core::Stopping() {
  absl::MutexLock lock(&mu);
  return stop;
}

uint64_t ZkClient::Core::CurrentGen() {
  absl::MutexLock lock(&mu);
  return gen;
}

bool ZkClient::Core::HasSessionEvent(uint64_t g) const {
  for (const SessionEvent& e : session_events) {
    if (e.gen == g) return true;
  }
  return false;
}

std::optional<int> ZkClient::Core::NextSessionEvent(uint64_t g, std::optional<Deadline> deadline) {
  absl::MutexLock lock(&mu);
  auto ready = [this, g]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) { return stop || HasSessionEvent(g); };
  if (deadline) {
    mu.AwaitWithTimeout(absl::Condition(&ready), deadline->LeftForAwait());
  } else {
    mu.Await(absl::Condition(&ready));
  }
  // An event that arrived is taken even when stop was asked meanwhile; events of
  // older handles are dropped.
  while (!session_events.empty() && session_events.front().gen != g) session_events.pop_front();
  if (session_events.empty()) return std::nullopt;
  int s = session_events.front().state;
  session_events.pop_front();
  return s;
}

bool ZkClient::Core::Pause(std::chrono::milliseconds d) {
  absl::MutexLock lock(&mu);
  return !mu.AwaitWithTimeout(absl::Condition(&stop), absl::FromChrono(d));
}

void ZkClient::Core::RetireHandle(const std::string& reason, const std::string& closed_err) {
  zhandle_t* old = nullptr;
  {
    absl::WriterMutexLock handle_lock(&handle_mu);
    old = zh;
    zh = nullptr;
    if (!closed_err.empty()) closed_error = closed_err;
  }
  // Completes pending requests with ZCLOSING and joins the library's threads:
  // no callback runs after it returns.
  if (old != nullptr) zookeeper_close(old);
  absl::MutexLock lock(&mu);
  for (auto& [ptr, w] : watches) {
    w->watch->Fire(ZkEvent{ZkEventType::kNotWatching, state.load(), w->path, reason});
  }
  watches.clear();
  for (auto& [ptr, c] : calls) c->rc = ZCLOSING;
  calls.clear();
  handle_ctxs.clear();
  session_events.clear();
}

void ZkClient::Core::End(int final_state, const std::string& err) {
  state.store(final_state);
  RetireHandle(err, err);
  events.Close();
}

void ZkClient::Core::EndFor(Attach r) {
  if (r == Attach::kExpired) {
    End(kStateExpired, ZkErrorText(ZSESSIONEXPIRED));
  } else {
    End(kStateAuthFailed, ZkErrorText(ZAUTHFAILED));
  }
}

void ZkClient::Core::Connecting() {
  state.store(kStateConnecting);
  events.Push(ZkEvent{ZkEventType::kSession, kStateConnecting, "", ""});
}

ZkClient::Core::Attach ZkClient::Core::AttachTo(const Endpoint& ep, const clientid_t* clientid) {
  uint64_t g;
  HandleCtx* ctx;
  {
    absl::MutexLock lock(&mu);
    g = ++gen;
    handle_ctxs.push_back(std::make_unique<HandleCtx>(HandleCtx{this, g}));
    ctx = handle_ctxs.back().get();
  }
  QuietZkLibrary();
  zhandle_t* h =
      zookeeper_init2(ep.text.c_str(), &Core::OnSession,
                      static_cast<int>(options.session_timeout.count()), clientid, ctx, 0,
                      &ForwardZkLibraryLine);
  if (h == nullptr) return Attach::kFailed;
  {
    absl::WriterMutexLock handle_lock(&handle_mu);
    zh = h;
  }
  const Deadline deadline = Deadline::In(options.handshake_wait);
  while (!deadline.Passed()) {
    std::optional<int> s = NextSessionEvent(g, deadline);
    if (!s) break;
    std::optional<Attach> settled = Settled(*s);
    if (!settled) continue;
    if (*settled == Attach::kAttached) {
      state.store(kStateHasSession);
      events.Push(ZkEvent{ZkEventType::kSession, kStateConnected, "", ""});
      events.Push(ZkEvent{ZkEventType::kSession, kStateHasSession, "", ""});
    }
    return *settled;
  }
  RetireHandle("zk: connection closed", "");
  return Attach::kFailed;
}

void ZkClient::Core::Run() {
  std::optional<size_t> current;
  for (size_t i : ShuffledOrder(endpoints.size())) {
    if (Stopping()) break;
    Connecting();
    if (!Dial(endpoints[i], options.dial_timeout, wake_fd)) continue;
    Attach r = AttachTo(endpoints[i], nullptr);
    if (r == Attach::kAttached) {
      current = i;
      break;
    }
    if (r != Attach::kFailed) return EndFor(r);
  }
  if (!current) {
    if (Pause(options.give_up_pause)) return End(kStateDisconnected, kZkNoServer);
    return End(kStateDisconnected, ZkErrorText(ZCLOSING));
  }
  while (true) {
    std::optional<int> s = NextSessionEvent(CurrentGen(), std::nullopt);
    if (!s) return End(kStateDisconnected, ZkErrorText(ZCLOSING));
    std::optional<Attach> settled = Settled(*s);
    if (!settled) {
      if (!Failover(&*current)) return;
    } else if (*settled == Attach::kAttached) {
      state.store(kStateHasSession);
    } else {
      return EndFor(*settled);
    }
  }
}

// The connection of an established session was lost. Tries every other server
// once; the library meanwhile retries the lost one by itself, and a session it
// gets back there ends the search. False when the client has ended.
bool ZkClient::Core::Failover(size_t* current) {
  state.store(kStateConnecting);
  std::optional<clientid_t> session;
  {
    absl::ReaderMutexLock handle_lock(&handle_mu);
    if (zh != nullptr) session = *zoo_client_id(zh);
  }
  // Whether the lost server took the session back (true) or ended it (false) by
  // `deadline`; nothing while undecided.
  auto resumed = [&](const Deadline& deadline) -> std::optional<bool> {
    std::optional<int> s = NextSessionEvent(CurrentGen(), deadline);
    if (!s) return std::nullopt;
    std::optional<Attach> settled = Settled(*s);
    if (!settled) return std::nullopt;
    return *settled == Attach::kAttached;
  };
  bool have_handle = true;
  for (size_t j : ShuffledOrder(endpoints.size(), *current)) {
    if (Stopping()) break;
    if (have_handle) {
      if (auto r = resumed(Deadline::In(std::chrono::milliseconds(0))); r.has_value()) {
        if (*r) {
          state.store(kStateHasSession);
          return true;
        }
        End(kStateExpired, ZkErrorText(ZSESSIONEXPIRED));
        return false;
      }
    }
    Connecting();
    if (!Dial(endpoints[j], options.dial_timeout, wake_fd)) continue;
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
    const Deadline deadline = Deadline::In(options.give_up_pause);
    while (!Stopping() && !deadline.Passed()) {
      auto r = resumed(deadline);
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
  End(kStateDisconnected, kZkNoServer);
  return false;
}

}  // namespace naming
