// The agent's calls to the heartbeat servers' HeartBeater service: the plugin
// assignment (with the processes and ports to watch), the liveness signal, the
// kernel-log keyword rules and the version report. Each call borrows a connection of
// the heartbeat pool (delivery::HbsGrpcCache) for its own duration, runs under the
// deadline `heartbeat.timeout` read as it starts, and gives the connection back on
// every way out. Answers are handed to the caller unexamined.
//
// Safe for concurrent use: the periodic tasks and the request handlers of the local
// API call these at the same time. The responses are protobuf messages; only their
// names are declared here, callers that read them include "telvanor3.pb.h".
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "metrics/counter.h"

namespace telvanor3 {
class MonitorItemsResponse;
class HeartbeatAliveResponse;
class KernelLogConfResponse;
}  // namespace telvanor3

namespace control {

// Heartbeat-server connections dialled on behalf of these calls. The gauge
// heartbeat_connections_create{connections="HbsCreate"} shows the same count.
inline metrics::Counter HbsCreateGrpcConnections{0};

// Each call sends `ip` as the request's address (the server itself is chosen by the
// configured `ip`) and a fresh session id. On success the response is written to
// `*response` (owned by the caller). Errors: the pool's, unchanged (no server, none
// reachable), or the call's (a deadline error when `heartbeat.timeout` is 0 or less
// or has passed); each is logged with the operation's line.

// HeartBeater/MonitorItems.
absl::Status MinePlugins(const std::string& ip, telvanor3::MonitorItemsResponse* response);
// HeartBeater/HeartbeatAlive with the caller's running `count`.
absl::Status MineHeartbeatAlive(int64_t count, const std::string& ip,
                                telvanor3::HeartbeatAliveResponse* response);
// HeartBeater/KernelLogConf.
absl::Status MineKernelLogKeywords(const std::string& ip,
                                   telvanor3::KernelLogConfResponse* response);
// HeartBeater/ReportVersion; the answer is only logged.
absl::Status ReportVersion(const std::string& ip, const std::string& version);

}  // namespace control
