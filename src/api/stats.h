// The statistics document of /api/stats: the counters, latencies and pool contents
// that the delivery, collection, plugin and push code keep, and a few readings of
// the agent's own process. Built anew for every request from the sources; nothing
// of it is kept between requests. Safe for concurrent use.
//
// Document: an object of groups, each an object from statistic key to value; every
// key is a fixed text followed by kStatsLabel. Groups and keys are written in byte
// order:
//   "buildin"           build.in.data, build.current.latency, build.max.latency
//   "data"              total, success, failed (a float), plugin, retries, spool decode failures
//   "hbsconninfo"       heartbeat pool: created, address -> count, address -> creation times
//   "plugin"            script name -> last latency, longest latency, failures
//   "proc"              LastUploadTime, and the own-process readings that succeed:
//                       memUsage(m), cpuPercent, threads, startTime (RFC 3339, local zone)
//   "thirdpart"         third-part upload counts and latencies, main and gray
//   "transfer"          transfer latencies
//   "transferconninfo"  transfer pool: created, address -> count, address -> creation times
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/process_collector.h"

namespace delivery {
class GrpcCache;
}  // namespace delivery

namespace api {

inline constexpr std::string_view kStatsLabel =
    "{module=agent,type=gauge,interface=Update,protocol=grpc}";

using StatValue = std::variant<int64_t, double, std::string, std::map<std::string, int64_t>,
                               std::map<std::string, std::vector<std::string>>>;
using StatsGroup = std::map<std::string, StatValue>;
using StatsDocument = std::map<std::string, StatsGroup>;

// Where the document's pool contents and own-process readings come from. The pools
// are borrowed for the call.
struct StatsSources {
  const delivery::GrpcCache& transfer_pool;
  const delivery::GrpcCache& hbs_pool;
  ProcessRef process;
};

// Builds the document from `sources` and the process-wide counters. Counters are
// read atomically, the pools and plugin tables as copies taken under their owners'
// locks. Own-process readings that fail leave their key out.
StatsDocument BuildStats(const StatsSources& sources);

// BuildStats over the process-wide pools and the agent's own process. The pools
// must have been created (delivery::InitGrpcCaches).
StatsDocument setStatsuntime();

// The document as compact JSON (core/json_encode.h rules).
std::string EncodeStats(const StatsDocument& doc);

// `unix_seconds` in the local zone as "YYYY-MM-DDThh:mm:ss+hh:mm".
std::string LocalRfc3339(int64_t unix_seconds);

}  // namespace api
