/*
 * Builds the /api/stats document. BuildStats fills eight groups from process-wide atomic counters,
 * the two gRPC pool caches passed in StatsSources, the plugin latency tables and readings of the
 * agent's own process. setStatsuntime supplies the process-wide sources. EncodeStats writes the
 * nested maps as JSON by visiting each variant value. Key appends kStatsLabel to every statistic
 * name, so all keys in a group end with the same label text.
 */
#include "api/stats.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "api/push_counters.h"
#include "collect/counters.h"
#include "control/hbs_client.h"
#include "control/plugin_stats.h"
#include "core/json_encode.h"
#include "delivery/grpc_pool.h"
#include "delivery/spool_counters.h"
#include "delivery/transfer_counters.h"

namespace api {
namespace {

// For example, "telvanor3.retry.request" becomes that text followed at once by the whole label,
// with no separator.
std::string Key(std::string_view text) {
  std::string key(text);
  key += kStatsLabel;
  return key;
}

// Relaxed loads read each counter atomically but keep no order between counters, so one document
// may mix figures from slightly different moments.
int64_t Load(const metrics::Counter& c) { return c.load(std::memory_order_relaxed); }

// `v` with two decimals, read back as a number (12.3456 gives 12.35).
double TwoDecimals(double v) {
  // The value is rounded by formatting it with "%.2f" and parsing the text back with strtod, so
  // the stored double is the one closest to the two-decimal text.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}

// With kind "transfer" the keys are "telvanor3.create.grpc.transfer.connections" and
// "telvanor3.current.grpc.transfer.connections" with ".num" and ".time" added, each followed by
// the label. The created counter is read atomically; the two pool values are whatever GetConnNums
// and GetConnInfo return.
StatsGroup PoolGroup(const char* kind, const metrics::Counter& created,
                     const delivery::GrpcCache& pool) {
  const std::string create = std::string("telvanor3.create.grpc.") + kind + ".connections";
  const std::string current = std::string("telvanor3.current.grpc.") + kind + ".connections";
  StatsGroup g;
  g[Key(create)] = Load(created);
  g[Key(current + ".num")] = pool.GetConnNums();
  g[Key(current + ".time")] = pool.GetConnInfo();
  return g;
}

// LastUploadTime is always present. Memory, CPU and start time appear only when their own reading
// succeeds, so the group holds between one and five keys; threads is always written as well.
StatsGroup ProcGroup(const ProcessRef& process) {
  StatsGroup g;
  g[Key("telvanor3.collect.LastUploadTime")] = Load(collect::LastUploadTime);
  if (absl::StatusOr<int64_t> mem = GetMemUsage(process); mem.ok()) {
    g[Key("telvanor3.collect.memUsage(m)")] = *mem;
  }
  if (absl::StatusOr<double> cpu = GetCPUPercent(process); cpu.ok()) {
    g[Key("telvanor3.collect.cpuPercent")] = TwoDecimals(*cpu);
  }
  // A running agent has at least the thread answering this request.
  absl::StatusOr<int64_t> threads = GetThreadCount(process);
  // A failed thread read, or a count of zero or less, is reported as 1.
  g[Key("telvanor3.collect.threads")] = threads.ok() && *threads > 0 ? *threads : int64_t{1};
  if (absl::StatusOr<int64_t> created = GetCreateTime(process); created.ok()) {
    // The creation time is taken as Unix seconds and written in the local zone.
    g[Key("telvanor3.collect.startTime")] = LocalRfc3339(*created);
  }
  return g;
}

}  // namespace

// strftime's "%z" gives "+hhmm", which is split into sign and hours, a colon, then minutes. For
// example, 0 seconds in a UTC+08:00 zone gives "1970-01-01T08:00:00+08:00".
std::string LocalRfc3339(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);  // "+hhmm"
  std::string out = date;
  out.append(zone, 3);
  out += ':';
  out.append(zone + 3, 2);
  return out;
}

// Groups are filled in this order, but std::map keeps them in byte order, and that is the order
// EncodeStats writes them.
StatsDocument BuildStats(const StatsSources& sources) {
  StatsDocument doc;
  doc["transferconninfo"] =
      PoolGroup("transfer", delivery::TransferCreateGrpcConnections, sources.transfer_pool);
  doc["hbsconninfo"] = PoolGroup("hbs", control::HbsCreateGrpcConnections, sources.hbs_pool);

  // BuiltInProcesNum is loaded here and again for "data". The two loads are separate, so
  // build.in.data and the total in "data" may disagree.
  doc["buildin"] = {
      {Key("telvanor3.collect.build.in.data"), Load(collect::BuiltInProcesNum)},
      {Key("telvanor3.collect.build.current.latency"), Load(collect::BuiltInCurrentLatency)},
      {Key("telvanor3.collect.build.max.latency"), Load(collect::BuiltInMaxLatency)},
  };

  // The three plugin values are maps keyed by script name, returned by the plugin-stats code.
  doc["plugin"] = {
      {Key("telvanor3.collect.plugin.current.latency"), control::GetCurrentLatencyMap()},
      {Key("telvanor3.collect.plugin.max.latency"), control::GetMaxLantencyMap()},
      {Key("telvanor3.collect.plugin.failed.num"), control::GetFailedNumMap()},
  };

  // Three reads one after the other: the figures may move between them, so the
  // difference is taken as an absolute value.
  const int64_t built_in = Load(collect::BuiltInProcesNum);
  const int64_t plugin = Load(control::PluginProcesNum);
  const int64_t total = built_in + plugin;
  // The total counts built-in plus plugin samples. Failed is the absolute difference, stored as a
  // double. For example, total 100 and success 97 give 3.0, and success 103 also gives 3.0.
  const int64_t success = Load(delivery::TransferSuccessNum);
  doc["data"] = {
      {Key("telvanor3.collect.total.data"), total},
      {Key("telvanor3.collect.success.data"), success},
      {Key("telvanor3.collect.failed.data"), std::fabs(static_cast<double>(total - success))},
      {Key("telvanor3.collect.plugin.data"), plugin},
      {Key("telvanor3.retry.request"), Load(delivery::TransferRetryNum)},
      {Key("telvanor3.gray.retry.request"), Load(delivery::TransferGrayRetryNum)},
      {Key("telvanor3.fill.point.unmarshall.failed.nums"), Load(delivery::UnmarshalFailedNum)},
  };

  // Main and gray uploads each report success, failed requests, invalid points, and current and
  // maximum latency.
  doc["thirdpart"] = {
      {Key("telvanor3.thirdpart.success.data"), Load(delivery::ThirdPartSuccessNum)},
      {Key("telvanor3.thirdpart.failed.req"), Load(ThirdPartFailedNum)},
      {Key("telvanor3.thirdpart.invalid.points"), Load(delivery::ThirdPartInvalidPoints)},
      {Key("telvanor3.thirdpart.transfer.current.latency"),
       Load(delivery::ThirdPartCurrentLatency)},
      {Key("telvanor3.thirdpart.transfer.max.latency"), Load(delivery::ThirdPartMaxLatency)},
      {Key("telvanor3.thirdpart.gray.success.data"), Load(delivery::ThirdPartGraySuccessNum)},
      {Key("telvanor3.thirdpart.gray.transfer.current.latency"),
       Load(delivery::ThirdPartGrayCurrentLatency)},
      {Key("telvanor3.thirdpart.gray.transfer.max.latency"),
       Load(delivery::ThirdPartGrayMaxLatency)},
      {Key("telvanor3.thirdpart.gray.failed.req"), Load(ThirdPartGrayFailedNum)},
      {Key("telvanor3.thirdpart.gray.invalid.points"), Load(delivery::ThirdPartGrayInvalidPoints)},
  };

  doc["transfer"] = {
      {Key("telvanor3.collect.transfer.current.latency"), Load(delivery::TransferCurrentLatency)},
      {Key("telvanor3.collect.transfer.max.latency"), Load(delivery::TransferMaxLatency)},
  };

  // The own-process readings come from the ProcessRef in `sources`.
  doc["proc"] = ProcGroup(sources.process);
  return doc;
}

// Binds the process-wide transfer and heartbeat pools and Self() into the sources for one build.
StatsDocument setStatsuntime() {
  return BuildStats({delivery::GGrpcCache(), delivery::HbsGrpcCache(), Self()});
}

// The JSON is written by hand so each StatValue alternative can go through AppendValue. An empty
// document gives "{}", and an empty group is written as its name followed by ":{}".
std::string EncodeStats(const StatsDocument& doc) {
  std::string out = "{";
  bool first_group = true;
  for (const auto& [group, stats] : doc) {  // std::map: byte order
    if (!first_group) out += ',';
    first_group = false;
    core::json::AppendString(out, group);
    out += ":{";
    bool first = true;
    for (const auto& [key, value] : stats) {
      if (!first) out += ',';
      first = false;
      core::json::AppendString(out, key);
      out += ':';
      // std::visit calls the AppendValue overload for whichever of the five alternatives the value
      // holds.
      std::visit([&out](const auto& v) { core::json::AppendValue(out, v); }, value);
    }
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace api
