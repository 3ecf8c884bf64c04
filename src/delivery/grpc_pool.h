// Pools of idle gRPC client connections, keyed by server address ("host:port").
// A call takes a connection out of the pool (GetOneConn, or GetConnTo for a given
// server), uses it, and ends the use with GrpcConn::Close, which puts it back or closes it. A
// connection is thus either idle in exactly one list of its pool or held by exactly
// one caller. Every pooled connection is its own HTTP/2 connection (its channel
// shares no subchannel with other channels), plain text, never through a proxy,
// and dialled without waiting: the first call on it waits for the connection within
// its own deadline.
//
// Two process-wide pools: GGrpcCache() for transfer servers, HbsGrpcCache() for
// heartbeat servers. GrpcCache is safe for concurrent use; a GrpcConn is used by
// the one caller holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "delivery/grpc_channel.h"

namespace delivery {

class GrpcCache;

// One pooled connection. Move-only; an object that was moved from, closed or put
// back holds no channel.
class GrpcConn {
 public:
  GrpcConn() = default;
  GrpcConn(std::shared_ptr<grpc::Channel> channel, std::string address, int64_t time_stamp,
           GrpcCache* cache)
      : C(std::move(channel)), addr(std::move(address)), timeStamp(time_stamp), gCache(cache) {}
  GrpcConn(GrpcConn&&) = default;
  GrpcConn& operator=(GrpcConn&&) = default;

  // The channel's current state, without starting a connection attempt.
  grpc_connectivity_state State() const;
  bool Broken() const { return IsBroken(State()); }

  // Ends one use: a broken connection is closed, a healthy one goes back into its
  // pool under its own address (RestoreConn). Afterwards this object is empty.
  void Close();
  // Closes the connection now. Error when it was closed already.
  absl::Status CloseChannel();

  std::shared_ptr<grpc::Channel> C;  // the client connection; null once closed
  std::string addr;                  // the address it was opened for
  int64_t timeStamp = 0;             // Unix s: opened, then each time put back
  GrpcCache* gCache = nullptr;       // the pool it belongs to (not owned)
};

// A connection handed out by the pool.
struct TakenConn {
  GrpcConn conn;
  bool is_new = false;      // dialled for this call
  std::string pooled_addr;  // the list it came from; empty when newly dialled
};

// Every instance of `short_name` in the name container, as "ip:port" texts. The
// container's error when it has none.
absl::StatusOr<std::set<std::string>> GetAllServiceAddr(std::string_view short_name);

class GrpcCache {
 public:
  GrpcCache() = default;
  GrpcCache(const GrpcCache&) = delete;
  GrpcCache& operator=(const GrpcCache&) = delete;

  // Takes the oldest idle connection of the first address that has one, whichever
  // server it leads to. When there is none, or the one taken is broken (it is then
  // closed), dials `addr`. Error: the dial's, logged.
  absl::StatusOr<TakenConn> GetOneConn(const std::string& addr) ABSL_LOCKS_EXCLUDED(mu_);
  // Takes the oldest idle connection of `addr`. When it has none, or the one taken
  // is broken (it is then closed, logged as GetOneConn logs it), dials `addr`.
  // Error: the dial's, logged.
  absl::StatusOr<TakenConn> GetConnTo(const std::string& addr) ABSL_LOCKS_EXCLUDED(mu_);
  // Puts `conn` at the end of the list of `addr` with a fresh timeStamp; closes it
  // when `addr` is no longer in the table.
  void RestoreConn(GrpcConn conn, const std::string& addr) ABSL_LOCKS_EXCLUDED(mu_);
  // Makes sure `addr` has a (possibly empty) list.
  void mallocGrpcCache(const std::string& addr) ABSL_LOCKS_EXCLUDED(mu_);
  // Removes `addrs` from the table and closes their idle connections.
  void ClearConn(const std::vector<std::string>& addrs) ABSL_LOCKS_EXCLUDED(mu_);
  // The sweeper task: every 1800 s (through core::SleepFor) removes the addresses
  // that are no longer instances of `short_name`. Returns only when the process is
  // stopping.
  void ClearExpireConns(const std::string& short_name) ABSL_LOCKS_EXCLUDED(mu_);
  // One sweep of ClearExpireConns.
  void SweepOnce(std::string_view short_name) ABSL_LOCKS_EXCLUDED(mu_);

  // Address -> number of idle connections.
  std::map<std::string, int64_t> GetConnNums() const ABSL_LOCKS_EXCLUDED(mu_);
  // Address -> one "YYYY-MM-DD hh:mm:ss" (local time of timeStamp) per idle connection.
  std::map<std::string, std::vector<std::string>> GetConnInfo() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  // Removes the first idle connection of `addr` (or of any address when `addr` is
  // null); an empty GrpcConn when there is none.
  GrpcConn TakeIdle(const std::string* addr, std::string* from) ABSL_LOCKS_EXCLUDED(mu_);
  // Closes a connection found broken on taking, with its ERROR lines.
  static void CloseBroken(GrpcConn& conn);
  // Dials a new connection to `addr` and registers the address.
  absl::StatusOr<TakenConn> DialNew(const std::string& addr) ABSL_LOCKS_EXCLUDED(mu_);

  mutable absl::Mutex mu_;
  // Address -> its idle connections, oldest first. An address may have an empty list.
  std::unordered_map<std::string, std::deque<GrpcConn>> grpcCache_ ABSL_GUARDED_BY(mu_);
};

// Creates the process-wide pools GGrpcCache and HbsGrpcCache with empty tables.
// Called once by main before any task that sends; later calls do nothing.
void InitGrpcCaches();
// Starts the sweeper tasks: GGrpcCache for "transferns", then HbsGrpcCache for
// "heartbeatns". Call after InitGrpcCaches.
void StartConnSweepers();
// The process-wide pools. InitGrpcCaches must have run.
GrpcCache& GGrpcCache();
GrpcCache& HbsGrpcCache();

}  // namespace delivery
