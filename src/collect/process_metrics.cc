/*
 * Runs one pass of the watched-process collector. ProcessMetricsSafeWith lists the pids once and
 * then, for each watched entry, fetches its history record and matches processes. It emits a
 * name-level liveness sample plus per-process samples tagged with the record's Tag, and sets the
 * liveness gauges as it goes. After each entry's processes it decides whether the name wakes and
 * stores the record back. PassHost and PassProcess make host-wide and per-process reads happen at
 * most once per pass, and Emit turns each failed reading into an ERROR line instead of a sample.
 */
#include "collect/process_metrics.h"

#include <optional>
#include <string>

#include "collect/process_match.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "host/meminfo.h"
#include "host/process.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

// The protobuf text form of a watched entry, as the log lines show it.
std::string EntryText(const MonitorProcess& e) {
  return core::Sprintf("ProcessName:\"%s\" ProcessType:%d", e.ProcessName, e.ProcessType);
}

std::string ListText(const MonitorProcessList& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    // Entries are separated by one blank with none before the first, as in "[{…} {…}]".
    if (i) out += ' ';
    out += '{' + EntryText(list[i]) + '}';
  }
  return out + "]";
}

// Host-wide readings a pass needs at most once: the boot time (creation times) and
// MemTotal (memory shares), read on first use.
class PassHost {
 public:
  explicit PassHost(std::string_view root) : root_(root) {}
  const absl::StatusOr<int64_t>& BootTime() {
    // The result, an error included, is cached, so a failed boot-time read is not retried within
    // the pass.
    if (!boot_) boot_ = host::BootTime(root_);
    return *boot_;
  }
  absl::StatusOr<uint64_t> MemTotalKb() {
    // Only MemTotal is kept from the meminfo reading, and an error is cached the same way as for
    // BootTime.
    if (!mem_) {
      absl::StatusOr<host::Mem> m = host::MemInfo(root_);
      if (m.ok()) {
        mem_ = m->MemTotal;
      } else {
        mem_ = m.status();
      }
    }
    return *mem_;
  }

 private:
  // A view, so the root text must outlive this object; within one pass call it does.
  std::string_view root_;
  std::optional<absl::StatusOr<int64_t>> boot_;
  std::optional<absl::StatusOr<uint64_t>> mem_;
};

// Adds one sample, or logs why its reading failed.
template <typename T>
void Emit(std::vector<metrics::MetricValue>& out, const char* metric, const std::string& tag,
          const absl::StatusOr<T>& reading) {
  // A failed reading drops only this one sample; the process's other samples still go out.
  if (!reading.ok()) {
    ERRORF("[funcs][ProcessMetricsSafe] collect %s failed, err: %s\n", metric,
           reading.status().message());
    return;
  }
  out.push_back(
      metrics::NewMetricValue(metric, metrics::kGauge, {tag}, static_cast<double>(*reading)));
}

}  // namespace

metrics::GaugeVec& ProcessAliveGauge() {
  static auto* gauge =
      new metrics::GaugeVec({"sys", "host", "process_alive", ""}, {"process", "pid"});
  return *gauge;
}

absl::Status RegisterProcessGauges(metrics::Registry& registry) {
  return registry.Register(ProcessAliveGauge());
}

Samples ProcessMetricsSafeWith(const ProcessMetricsEnv& env) {
  INFO("[ProcessMetricsSafe] start");
  std::vector<metrics::MetricValue> out;
  absl::StatusOr<std::vector<int32_t>> pids = host::ListPids(env.root);
  if (!pids.ok()) {
    ERRORF("[ProcessMetricsSafe] get all process info failed, err: %s", pids.status().message());
    // Without the process list no entry is handled, and the history table is left as it was.
    return out;
  }
  // Built once and shared by every entry, so each command line is read at most once per pass.
  std::vector<PassProcess> processes = PassProcesses(*pids);
  PassHost pass_host(env.root);
  INFO("MonitorProcesses", ListText(env.watched));

  for (const MonitorProcess& entry : env.watched) {
    INFO("monitorProcess", EntryText(entry));
    // Fetched before matching, so a sleep decision made in the fetch already shapes this pass's
    // tags.
    std::shared_ptr<ProcHistoryWithName> record = getProcRecordByName(env.history, entry);
    absl::StatusOr<std::vector<int32_t>> matched =
        getInfoByProcName(env.root, entry, processes);
    if (!matched.ok()) {
      ERRORF("[funcs][getInfoByProcName] failed: %s\n", matched.status().message());
      // An entry whose search failed gets no sample, and its record is not stored back this pass.
      continue;
    }
    // When nothing matches, one 0 sample goes out with the record's tag and an empty pid label.
    // The wake-up check and the store-back are skipped, so a new record is not kept.
    if (matched->empty()) {
      out.push_back(
          metrics::NewMetricValue("sys.host.process.alive", metrics::kGauge, {record->Tag}, 0));
      env.alive.Set({entry.ProcessName, ""}, 0);
      INFOF("[funcs][ProcessMetricsSafe] get process bytes empty: %s\n", entry.ProcessName);
      continue;
    }
    out.push_back(
        metrics::NewMetricValue("sys.host.process.alive", metrics::kGauge, {record->Tag}, 1));
    // stable counts ids already known while asleep and total counts every matched id; together
    // they decide the wake-up below.
    int64_t stable = 0;
    int64_t total = 0;
    for (int32_t pid : *matched) {
      // Must run before Tag is copied, because it rewrites Tag for this pid.
      record->setProcRecord(stable, pid);
      const std::string tag = record->Tag;
      Emit(out, "sys.host.process.open.file", tag, host::NumOpenFiles(env.root, pid));

      // One read of the process's stat serves the elapsed time and both memory samples.
      absl::StatusOr<host::PidStat> stat = host::ReadPidStat(env.root, pid);
      // Placeholders only: every branch below overwrites all three.
      absl::StatusOr<int64_t> etime = absl::UnknownError("");
      absl::StatusOr<double> mem_percent = absl::UnknownError("");
      absl::StatusOr<int64_t> rss = absl::UnknownError("");
      if (!stat.ok()) {
        etime = mem_percent = rss = stat.status();
      } else {
        const absl::StatusOr<int64_t>& boot = pass_host.BootTime();
        if (boot.ok()) {
          // CreateTimeMs is in milliseconds, hence the /1000. For example, a creation time of
          // 5,000,000 ms with now at 5,060 s gives 60 s.
          etime = core::NowUnix() - host::CreateTimeMs(*stat, *boot, host::ClockTicks()) / 1000;
        } else {
          etime = boot.status();
        }
        rss = host::RssBytes(*stat, host::PageSize());
        absl::StatusOr<uint64_t> total_kb = pass_host.MemTotalKb();
        if (total_kb.ok()) {
          mem_percent = host::MemoryPercent(*rss, *total_kb);
        } else {
          mem_percent = total_kb.status();
        }
      }
      Emit(out, "sys.host.process.etime", tag, etime);
      // The share comes from the table the CPU loops fill. A pid not measured yet logs ERROR
      // twice, once in Get and once in Emit.
      Emit(out, "sys.host.process.cpu.usage", tag, env.cpu.Get(pid));
      Emit(out, "sys.host.process.memory.usage", tag, mem_percent);
      Emit(out, "sys.host.process.rss", tag, rss);
      // A second liveness sample per process, this time carrying the pid tag, besides the
      // name-level one above.
      out.push_back(metrics::NewMetricValue("sys.host.process.alive", metrics::kGauge, {tag}, 1));
      env.alive.Set({entry.ProcessName, std::to_string(pid)}, 1);
      ++total;
    }
    // An awake record never raises stable, so it cannot pass this test with matched ids. An asleep
    // record wakes when every matched id was already known, even when it was put to sleep in this
    // pass's fetch. Its tags still say pid -1 for 180 s after that.
    if (stable == total) {
      record->status = true;
      record->newThreadNum = 0;
      INFOF(
          "[funcs][ProcessMetricsSafe] process recovery from sleep state, Name: %s, stable proc "
          "num %d, sleep %d\n",
          record->Name, stable, record->sleepTime);
    }
    // Stores the record under its name; for a new record this is its first insertion.
    env.history.Set(entry.ProcessName, record);
  }
  INFO("[ProcessMetricsSafe] end");
  return out;
}

Samples ProcessMetricsSafe() {
  std::shared_ptr<const MonitorProcessList> watched = MonitorProcesses();
  // The shared_ptr in watched holds the list alive for the pass while env refers to it.
  return ProcessMetricsSafeWith(
      {host::kDefaultRoot, *watched, ProcessDataMap(), GProcessCPUMap(), ProcessAliveGauge()});
}

}  // namespace collect
