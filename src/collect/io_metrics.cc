#include "collect/io_metrics.h"

#include "collect/pattern_list.h"
#include "core/log.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

// True when a counter the collector uses is lower than in the older reading: the
// disk was replaced under the same name or its driver restarted its counters. The
// unsigned differences would wrap around to absurd rates.
bool WentBack(const host::DiskStats& n, const host::DiskStats& p) {
  return n.ReadSectors < p.ReadSectors || n.WriteSectors < p.WriteSectors ||
         n.ReadRequests < p.ReadRequests || n.WriteRequests < p.WriteRequests ||
         n.ReadMerged < p.ReadMerged || n.WriteMerged < p.WriteMerged || n.MsecRead < p.MsecRead ||
         n.MsecWrite < p.MsecWrite || n.MsecTotal < p.MsecTotal;
}

}  // namespace

Samples IOStatsMetricsOf(const DiskHistory& history, const core::BlackWhiteList& devices,
                         metrics::HostGauges& g) {
  std::shared_ptr<const PatternList> white = CompiledList(devices.whitelist);
  std::shared_ptr<const PatternList> black = CompiledList(devices.blacklist);
  std::vector<metrics::MetricValue> out;
  history.Read([&](const DiskTable& table) {
    for (const auto& [device, pair] : table) {
      if (!CheckRegexpList(device, *white, true) || !CheckRegexpList(device, *black, false)) {
        continue;
      }
      const uint64_t d = IODelta(table, device, TS);
      // Rates are per whole second; a window under one second (or a device read
      // only once) yields nothing.
      const uint64_t w = d / 1000;
      if (w == 0) continue;
      const host::DiskStats& n = pair.first;
      const host::DiskStats& p = *pair.second;
      if (WentBack(n, p)) {
        // The next pass works from the newer reading alone.
        DEBUGF("[funcs][IOStatsMetrics] device %s counters went backwards, skipped\n", device);
        continue;
      }
      const uint64_t read_requests = IOReadRequests(n, p);
      const uint64_t write_requests = IOWriteRequests(n, p);
      const uint64_t msec_total = IOMsecTotal(n, p);
      const double read_bytes = static_cast<double>(IOReadSectors(n, p) / w * 512);
      const double write_bytes = static_cast<double>(IOWriteSectors(n, p) / w * 512);
      const double util =
          d >= msec_total ? 100 * static_cast<double>(msec_total) / static_cast<double>(d) : 100;
      const std::vector<std::string> tags{"device=" + device};
      auto add = [&](const char* name, double v) {
        out.push_back(metrics::NewMetricValue(name, metrics::kGauge, tags, v));
      };
      add("sys.host.disk.io.read.bytes", read_bytes);
      add("sys.host.disk.io.write.bytes", write_bytes);
      add("sys.host.disk.io.read.requests", static_cast<double>(read_requests / w));
      add("sys.host.disk.io.write.requests", static_cast<double>(write_requests / w));
      add("sys.host.disk.io.await", static_cast<double>(IOAwait(n, p) / w));
      add("sys.host.disk.io.rrqm.requests", static_cast<double>(IOReadMerged(n, p) / w));
      add("sys.host.disk.io.wrqm.requests", static_cast<double>(IOWriteMerged(n, p) / w));
      add("sys.host.disk.io.util", util);
      // The request gauges hold the window's counts, not rates.
      g.disk_io_read_requests.Set({device}, static_cast<double>(read_requests));
      g.disk_io_write_requests.Set({device}, static_cast<double>(write_requests));
      g.disk_io_util.Set({device}, util);
      g.disk_io_read_bytes.Set({device}, read_bytes);
      g.disk_io_Write_bytes.Set({device}, write_bytes);
    }
  });
  if (out.empty()) return std::nullopt;
  return out;
}

Samples IOStatsMetrics() {
  return IOStatsMetricsOf(GetDiskHistory(), core::Config()->collector.diskstats.deviceName,
                          metrics::GetHostGauges());
}

}  // namespace collect
