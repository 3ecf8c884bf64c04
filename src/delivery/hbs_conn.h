// The heartbeat server a host talks to. The consistent-hash ring of hash_ring.h,
// built from every "heartbeatns" instance, assigns the configured `ip` to one
// server, so that while the set of heartbeat servers stays the same a host always
// reaches the same one. Used by the heartbeat client; safe for concurrent use.
#pragma once

#include "absl/status/statusor.h"
#include "delivery/grpc_pool.h"

namespace delivery {

// Takes an idle connection of `pool` to the heartbeat server chosen for the
// configured `ip`, or dials it (GrpcCache::GetConnTo). The ring is rebuilt from
// the name container on every call. Errors: the name service's, the ring's
// ("empty hash ring"), the dial's; each is logged.
absl::StatusOr<TakenConn> GetOneHbsConn(GrpcCache& pool);

}  // namespace delivery
