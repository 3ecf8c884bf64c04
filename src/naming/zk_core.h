// The inside of one ZkClient, for the client's own files only. Three parties share
// it: readers (any thread, zk_reads.cc), the C library's callback threads, and the
// client's session task (one thread started by Connect and joined by Close, which
// connects, fails over and gives up: zk_session_task.cc).
//
// The callbacks get raw pointers to HandleCtx, WatchCtx and CallCtx objects owned
// here; those are freed only once the library can no longer call with them (after
// zookeeper_close, or after the one completion or node event that ends them).
// Lock order: handle_mu before mu; a ZkWatch's own lock is taken under mu.
#pragma once

#include <zookeeper/zookeeper.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "naming/zk_client.h"
#include "naming/zk_deadline.h"
#include "naming/zk_servers.h"

namespace naming {

struct ZkClient::Core {
  // The context of one library handle: session events name the handle they came
  // from, so the session task can drop those of handles it has left.
  struct HandleCtx {
    Core* core;
    uint64_t gen;
  };
  struct WatchCtx {
    Core* core;
    std::string path;
    std::shared_ptr<ZkWatch> watch;
  };
  // One pending read. The result fields are written by the completion callback
  // before it removes the call from `calls` (or by RetireHandle, which removes
  // it); the reader looks at them only once the call has left `calls`.
  struct CallCtx {
    Core* core;
    int rc = ZOK;
    std::string data;
    std::vector<std::string> children;
    ZkStat stat;
  };
  struct SessionEvent {
    uint64_t gen;  // the handle's generation
    int state;     // decoded (kState...)
  };
  // How a handle's session turned out.
  enum class Attach { kAttached, kFailed, kExpired, kAuthFailed };

  Core(std::vector<Endpoint> eps, Options opts, int wake);
  ~Core();

  // ---- constant after construction ----
  const std::vector<Endpoint> endpoints;
  const Options options;
  const int wake_fd;  // becomes readable when stop is requested; interrupts a dial
  std::thread task;   // set by Connect before the client is handed out

  ZkEventQueue events;
  std::atomic<int> state{kStateConnecting};

  // The handle in use. Readers hold handle_mu shared while they issue a request;
  // the session task holds it exclusively to swap or close the handle.
  absl::Mutex handle_mu;
  zhandle_t* zh ABSL_GUARDED_BY(handle_mu) = nullptr;
  std::string closed_error ABSL_GUARDED_BY(handle_mu);  // the error of reads once ended

  // Session events, stop, completions and the contexts the library holds.
  absl::Mutex mu ABSL_ACQUIRED_AFTER(handle_mu);
  bool stop ABSL_GUARDED_BY(mu) = false;
  uint64_t gen ABSL_GUARDED_BY(mu) = 0;  // generation of the newest handle
  std::deque<SessionEvent> session_events ABSL_GUARDED_BY(mu);
  std::vector<std::unique_ptr<HandleCtx>> handle_ctxs ABSL_GUARDED_BY(mu);
  std::map<WatchCtx*, std::unique_ptr<WatchCtx>> watches ABSL_GUARDED_BY(mu);
  std::map<CallCtx*, std::shared_ptr<CallCtx>> calls ABSL_GUARDED_BY(mu);

  // ---- reads (zk_reads.cc) ----

  // Issues one request through `issue(zh, call, watch)` and waits for its
  // completion. With `watch`, a context for it on `path` is registered first and
  // passed to `issue` to arm; a failed request leaves none registered. Errors: the
  // library's (ZkErrorText), or the client's closing error when it has no handle.
  using Issue = absl::FunctionRef<int(zhandle_t*, CallCtx*, WatchCtx*)>;
  absl::StatusOr<std::shared_ptr<CallCtx>> Call(Issue issue,
                                                std::shared_ptr<ZkWatch> watch = nullptr,
                                                const std::string& path = {})
      ABSL_LOCKS_EXCLUDED(handle_mu, mu);

  static void OnData(int rc, const char* value, int len, const Stat* stat, const void* data);
  static void OnStrings(int rc, const String_vector* strings, const void* data);
  static void OnStringsStat(int rc, const String_vector* strings, const Stat* stat,
                            const void* data);
  static void OnWatch(zhandle_t*, int type, int c_state, const char* path, void* ctx);

  // ---- the session task (zk_session_task.cc) ----

  static void OnSession(zhandle_t*, int type, int c_state, const char*, void* ctx);

  void Run() ABSL_LOCKS_EXCLUDED(handle_mu, mu);
  bool Failover(size_t* current) ABSL_LOCKS_EXCLUDED(handle_mu, mu);
  Attach AttachTo(const Endpoint& ep, const clientid_t* clientid)
      ABSL_LOCKS_EXCLUDED(handle_mu, mu);
  bool Stopping() ABSL_LOCKS_EXCLUDED(mu);
  uint64_t CurrentGen() ABSL_LOCKS_EXCLUDED(mu);
  bool HasSessionEvent(uint64_t g) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  std::optional<int> NextSessionEvent(uint64_t g, std::optional<Deadline> deadline)
      ABSL_LOCKS_EXCLUDED(mu);
  bool Pause(std::chrono::milliseconds d) ABSL_LOCKS_EXCLUDED(mu);
  void Connecting();
  void RetireHandle(const std::string& reason, const std::string& closed_err)
      ABSL_LOCKS_EXCLUDED(handle_mu, mu);
  void End(int final_state, const std::string& err) ABSL_LOCKS_EXCLUDED(handle_mu, mu);
  void EndFor(Attach r) ABSL_LOCKS_EXCLUDED(handle_mu, mu);
};

}  // namespace naming
