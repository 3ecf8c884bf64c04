// The reads of a ZkClient: requests issued on the current library handle, their
// completion callbacks, and the child watches they arm.
#include <algorithm>
#include <utility>

#include "naming/zk_core.h"

namespace naming {
namespace {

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

using CallCtx = ZkClient::Core::CallCtx;

CallCtx* Started(int rc, const void* data) {
  auto* c = static_cast<CallCtx*>(const_cast<void*>(data));
  c->rc = rc;
  return c;
}

// The call's result is in place: its reader may take it.
void Finish(CallCtx* c) {
  absl::MutexLock lock(&c->core->mu);
  c->core->calls.erase(c);
}

}  // namespace

void ZkClient::Core::OnData(int rc, const char* value, int len, const Stat* stat,
                            const void* data) {
  CallCtx* c = Started(rc, data);
  if (rc == ZOK && value != nullptr && len > 0) c->data.assign(value, static_cast<size_t>(len));
  c->stat = FromStat(stat);
  Finish(c);
}

void ZkClient::Core::OnStrings(int rc, const String_vector* strings, const void* data) {
  CallCtx* c = Started(rc, data);
  if (rc == ZOK) c->children = FromStrings(strings);
  Finish(c);
}

void ZkClient::Core::OnStringsStat(int rc, const String_vector* strings, const Stat* stat,
                                   const void* data) {
  CallCtx* c = Started(rc, data);
  if (rc == ZOK) {
    c->children = FromStrings(strings);
    c->stat = FromStat(stat);
  }
  Finish(c);
}

void ZkClient::Core::OnWatch(zhandle_t*, int type, int c_state, const char* path, void* ctx) {
  if (ctx == nullptr) return;
  ZkEvent ev = DecodeWatcherEvent(type, c_state, path);
  // Session events reach every watcher while the library reconnects; only the node
  // events end a watch. A lost session is handled by the session task.
  if (ev.type == ZkEventType::kSession) return;
  auto* w = static_cast<WatchCtx*>(ctx);
  // The event shows the client's own state, which is what the watch's owner sees
  // in State() too.
  ev.state = w->core->state.load();
  if (path == nullptr) ev.path = w->path;
  absl::MutexLock lock(&w->core->mu);
  w->watch->Fire(std::move(ev));
  // The library forgets a watcher once it delivered its node event.
  w->core->watches.erase(w);
}

absl::StatusOr<std::shared_ptr<ZkClient::Core::CallCtx>> ZkClient::Core::Call(
    Issue issue, std::shared_ptr<ZkWatch> watch, const std::string& path) {
  auto call = std::make_shared<CallCtx>();
  call->core = this;
  WatchCtx* wctx = nullptr;
  int rc;
  std::string closed;
  {
    // The contexts are registered under the handle they are issued on, so that
    // retiring that handle (which waits for this lock) accounts for them.
    absl::ReaderMutexLock handle_lock(&handle_mu);
    if (zh == nullptr) {
      closed = closed_error.empty() ? kZkNoServer : closed_error;
      rc = ZINVALIDSTATE;
    } else {
      {
        absl::MutexLock lock(&mu);
        calls.emplace(call.get(), call);
        if (watch) {
          auto owned = std::make_unique<WatchCtx>(WatchCtx{this, path, std::move(watch)});
          wctx = owned.get();
          watches.emplace(wctx, std::move(owned));
        }
      }
      rc = issue(zh, call.get(), wctx);
    }
  }
  absl::MutexLock lock(&mu);
  if (rc != ZOK) {
    calls.erase(call.get());
    if (wctx) watches.erase(wctx);
    return absl::UnavailableError(closed.empty() ? ZkErrorText(rc) : closed);
  }
  auto finished = [this, &call]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    return calls.find(call.get()) == calls.end();
  };
  mu.Await(absl::Condition(&finished));
  if (call->rc != ZOK) {
    // No watch is left registered for a failed read.
    if (wctx) watches.erase(wctx);
    return absl::UnavailableError(ZkErrorText(call->rc));
  }
  return call;
}

absl::StatusOr<std::string> ZkClient::Get(const std::string& path) {
  if (!ValidZkPath(path)) return absl::InvalidArgumentError(kZkInvalidPath);
  auto call = core_->Call([&](zhandle_t* h, Core::CallCtx* c, Core::WatchCtx*) {
    return zoo_aget(h, path.c_str(), 0, &Core::OnData, c);
  });
  if (!call.ok()) return call.status();
  return std::move((*call)->data);
}

absl::StatusOr<std::vector<std::string>> ZkClient::Children(const std::string& path) {
  if (!ValidZkPath(path)) return absl::InvalidArgumentError(kZkInvalidPath);
  auto call = core_->Call([&](zhandle_t* h, Core::CallCtx* c, Core::WatchCtx*) {
    return zoo_aget_children(h, path.c_str(), 0, &Core::OnStrings, c);
  });
  if (!call.ok()) return call.status();
  return std::move((*call)->children);
}

absl::StatusOr<ChildrenWatchResult> ZkClient::ChildrenW(const std::string& path) {
  if (!ValidZkPath(path)) return absl::InvalidArgumentError(kZkInvalidPath);
  auto watch = std::make_shared<ZkWatch>();
  auto call = core_->Call(
      [&](zhandle_t* h, Core::CallCtx* c, Core::WatchCtx* w) {
        return zoo_awget_children2(h, path.c_str(), &Core::OnWatch, w, &Core::OnStringsStat, c);
      },
      watch, path);
  if (!call.ok()) return call.status();
  ChildrenWatchResult out;
  out.children = std::move((*call)->children);
  out.stat = (*call)->stat;
  out.watch = std::move(watch);
  return out;
}

}  // namespace naming
