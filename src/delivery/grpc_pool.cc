/*
 * Pools gRPC channels by server address for the transfer and heartbeat paths. A caller takes an
 * idle connection or dials one (which also creates the address's list), and GrpcConn::Close hands
 * it back: healthy ones return to their list, broken ones are closed. A background sweep every
 * 1800 s drops the lists of addresses the name container no longer returns. InitGrpcCaches must
 * run before GGrpcCache or HbsGrpcCache.
 */
#include "delivery/grpc_pool.h"

#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "naming/name_container.h"

namespace delivery {

// A conn without a channel reports SHUTDOWN; false keeps this check from starting a connection.
grpc_connectivity_state GrpcConn::State() const {
  return C ? C->GetState(false) : GRPC_CHANNEL_SHUTDOWN;
}

// Fails when the channel is already gone, so a second close gives an error.
absl::Status GrpcConn::CloseChannel() {
  if (!C) return absl::FailedPreconditionError("grpc: the client connection is closing");
  // The channel owns its subchannel alone, so dropping it closes the connection.
  C.reset();
  return absl::OkStatus();
}

void GrpcConn::Close() {
  if (!C) return;
  // Broken connections, and ones with no owning cache, are closed, not pooled.
  if (Broken() || gCache == nullptr) {
    if (absl::Status st = CloseChannel(); !st.ok()) {
      ERRORF("[grpc][Close] grpcConn close err:%s, addr:%s\n", st, addr);
    }
    return;
  }
  // Copies the cache and address first, since RestoreConn takes *this by move.
  GrpcCache* cache = gCache;
  std::string address = addr;
  cache->RestoreConn(std::move(*this), address);
  C.reset();
}

namespace {

std::string LocalTimeText(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::string();
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

absl::StatusOr<std::set<std::string>> GetAllServiceAddr(std::string_view short_name) {
  auto nodes = naming::GetNameContainer().GetNameBatch(short_name);
  if (!nodes.ok()) return nodes.status();
  std::set<std::string> addrs;
  for (const naming::NameNodeContent& node : *nodes) {
    addrs.insert(naming::InstanceAddress(node));
  }
  return addrs;
}

// With addr null, the first non-empty list in the map's order is used; from receives that list's
// address.
GrpcConn GrpcCache::TakeIdle(const std::string* addr, std::string* from) {
  absl::MutexLock lock(&mu_);
  if (addr != nullptr) {
    auto it = grpcCache_.find(*addr);
    if (it == grpcCache_.end() || it->second.empty()) return GrpcConn();
    GrpcConn conn = std::move(it->second.front());
    it->second.pop_front();
    *from = it->first;
    return conn;
  }
  for (auto& [address, list] : grpcCache_) {
    if (list.empty()) continue;
    GrpcConn conn = std::move(list.front());
    list.pop_front();
    *from = address;
    return conn;
  }
  return GrpcConn();
}

void GrpcCache::CloseBroken(GrpcConn& conn) {
  ERRORF("[grpc][GetOneConn] grpcConn from pool is not available, addr:%s\n", conn.addr);
  if (absl::Status st = conn.CloseChannel(); !st.ok()) {
    ERRORF("[grpc][GetOneConn] grpcConn close err:%s, addr:%s\n", st, conn.addr);
  }
}

// mallocGrpcCache creates addr's list so Close can later return this connection; pooled_addr stays
// empty and is_new marks it as dialed.
absl::StatusOr<TakenConn> GrpcCache::DialNew(const std::string& addr) {
  auto channel = DialPooled(addr);
  if (!channel.ok()) {
    ERRORF("[grpc][GetOneConn] new grpc connection error:%s, addr:%s\n", channel.status(), addr);
    return channel.status();
  }
  TakenConn taken;
  taken.conn = GrpcConn(*std::move(channel), addr, core::NowUnix(), this);
  taken.is_new = true;
  mallocGrpcCache(addr);
  return taken;
}

absl::StatusOr<TakenConn> GrpcCache::GetOneConn(const std::string& addr) {
  std::string from;
  // Takes an idle connection to any pooled address, not only addr; addr is dialed only when none
  // is usable.
  GrpcConn conn = TakeIdle(nullptr, &from);
  if (conn.C) {
    const grpc_connectivity_state state = conn.State();
    // Only one idle connection is tried; a broken one is closed and addr dialed.
    if (IsBroken(state)) {
      CloseBroken(conn);
    } else {
      // IDLE or CONNECTING connections are still handed out, only logged.
      if (state != GRPC_CHANNEL_READY) {
        INFOF("[grpc][GetOneConn] status info,status:%v, addr:%s\n", ConnStateName(state),
              conn.addr);
      }
      TakenConn taken;
      taken.conn = std::move(conn);
      taken.pooled_addr = std::move(from);
      return taken;
    }
  }
  return DialNew(addr);
}

absl::StatusOr<TakenConn> GrpcCache::GetConnTo(const std::string& addr) {
  std::string from;
  // Unlike GetOneConn, only addr's own list is searched.
  GrpcConn conn = TakeIdle(&addr, &from);
  if (conn.C) {
    if (!conn.Broken()) {
      TakenConn taken;
      taken.conn = std::move(conn);
      taken.pooled_addr = std::move(from);
      return taken;
    }
    CloseBroken(conn);
  }
  return DialNew(addr);
}

void GrpcCache::RestoreConn(GrpcConn conn, const std::string& addr) {
  {
    absl::MutexLock lock(&mu_);
    auto it = grpcCache_.find(addr);
    if (it != grpcCache_.end()) {
      // The timestamp records when the connection came back, as GetConnInfo shows it.
      conn.timeStamp = core::NowUnix();
      it->second.push_back(std::move(conn));
      return;
    }
  }
  // The address was cleared while the connection was in use.
  if (absl::Status st = conn.CloseChannel(); !st.ok()) {
    ERRORF("[grpc][RestoreConn] grpcConn close err:%s, addr:%s\n", st, addr);
  }
}

void GrpcCache::mallocGrpcCache(const std::string& addr) {
  absl::MutexLock lock(&mu_);
  grpcCache_.try_emplace(addr);
}

void GrpcCache::ClearConn(const std::vector<std::string>& addrs) {
  for (const std::string& addr : addrs) {
    std::deque<GrpcConn> list;
    {
      // Moves the list out under the lock, then closes its channels without holding it.
      absl::MutexLock lock(&mu_);
      auto it = grpcCache_.find(addr);
      if (it == grpcCache_.end()) continue;
      list = std::move(it->second);
      grpcCache_.erase(it);
    }
    for (GrpcConn& conn : list) {
      if (absl::Status st = conn.CloseChannel(); !st.ok()) {
        ERRORF("[grpc][ClearConn] grpcConn close err:%s, addr:%s\n", st, addr);
      }
    }
  }
}

void GrpcCache::SweepOnce(std::string_view short_name) {
  auto addrs = GetAllServiceAddr(short_name);
  // A failed lookup skips this sweep, so nothing is cleared while the address set is unknown.
  if (!addrs.ok()) {
    ERRORF("[ClearExpireConns] get all transfer addrs failed: %s\n", addrs.status());
    return;
  }
  std::vector<std::string> expired;
  {
    // Collects under a reader lock, then clears under ClearConn's own exclusive locks.
    absl::ReaderMutexLock lock(&mu_);
    for (const auto& [addr, list] : grpcCache_) {
      if (!addrs->contains(addr)) expired.push_back(addr);
    }
  }
  if (expired.empty()) return;
  std::sort(expired.begin(), expired.end());
  INFOF("[grpc][ClearExpireConns] expire transfer nodes: %v\n", expired);
  ClearConn(expired);
}

// Sweeps every 1800 s until SleepFor returns false; the first sweep follows the first sleep.
void GrpcCache::ClearExpireConns(const std::string& short_name) {
  while (core::SleepFor(std::chrono::seconds(1800))) SweepOnce(short_name);
}

std::map<std::string, int64_t> GrpcCache::GetConnNums() const {
  absl::ReaderMutexLock lock(&mu_);
  std::map<std::string, int64_t> out;
  for (const auto& [addr, list] : grpcCache_) out[addr] = static_cast<int64_t>(list.size());
  return out;
}

std::map<std::string, std::vector<std::string>> GrpcCache::GetConnInfo() const {
  absl::ReaderMutexLock lock(&mu_);
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [addr, list] : grpcCache_) {
    std::vector<std::string>& texts = out[addr];
    for (const GrpcConn& conn : list) texts.push_back(LocalTimeText(conn.timeStamp));
  }
  return out;
}

namespace {

std::once_flag pools_once;
// Never destroyed: tasks may still use them while the process ends.
std::atomic<GrpcCache*> transfer_pool{nullptr};
std::atomic<GrpcCache*> hbs_pool{nullptr};

// Aborts rather than returning a reference through a null pointer.
GrpcCache& MustGet(const std::atomic<GrpcCache*>& pool, const char* name) {
  GrpcCache* p = pool.load(std::memory_order_acquire);
  if (p == nullptr) {
    // main creates the pools before any task that sends starts; reaching this is a
    // start-up order bug.
    std::fprintf(stderr, "%s used before InitGrpcCaches\n", name);
    std::abort();
  }
  return *p;
}

}  // namespace

void InitGrpcCaches() {
  std::call_once(pools_once, [] {
    transfer_pool.store(new GrpcCache(), std::memory_order_release);
    hbs_pool.store(new GrpcCache(), std::memory_order_release);
  });
}

void StartConnSweepers() {
  // Fetches both pools before starting the tasks, so a missing pool aborts here rather than inside
  // a task.
  GrpcCache* transfer = &GGrpcCache();
  GrpcCache* hbs = &HbsGrpcCache();
  // The detached tasks capture raw pointers, relying on the pools never being destroyed.
  std::thread([transfer] { transfer->ClearExpireConns(naming::kTransferNs); }).detach();
  std::thread([hbs] { hbs->ClearExpireConns(naming::kHeartbeatNs); }).detach();
}

GrpcCache& GGrpcCache() { return MustGet(transfer_pool, "GGrpcCache"); }
GrpcCache& HbsGrpcCache() { return MustGet(hbs_pool, "HbsGrpcCache"); }

}  // namespace delivery
