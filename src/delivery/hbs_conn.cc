/*
 * Resolves this host's heartbeat server and hands out a pooled connection to it; any failure is
 * logged and returned unchanged.
 */
#include "delivery/hbs_conn.h"

#include "core/config.h"
#include "core/log.h"
#include "delivery/hash_ring.h"
#include "naming/name_container.h"

namespace delivery {

absl::StatusOr<TakenConn> GetOneHbsConn(GrpcCache& pool) {
  auto addrs = GetAllServiceAddr(naming::kHeartbeatNs);
  if (!addrs.ok()) {
    ERRORF("[grpc][GetOneHbsConn] get service addr failed, error:%s\n", addrs.status());
    return addrs.status();
  }
  // The host's own ip is the ring key, so the choice is the same on every call.
  auto addr = PickFromRing(*addrs, core::Config()->ip.Get());
  if (!addr.ok()) {
    ERRORF("[grpc][GetOneHbsConn] get hbs addr from hash ring failed: %s\n", addr.status());
    return addr.status();
  }
  return pool.GetConnTo(*addr);
}

}  // namespace delivery
