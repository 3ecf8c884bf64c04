// Realistic metric values for the delivery benchmarks: the names, tags and
// magnitudes a host agent produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metrics/metric_value.h"

namespace bench {

// The i-th value of a realistic stream.
inline metrics::MetricValue RealisticValue(size_t i) {
  static const char* const kMetrics[] = {
      "sys.host.cpu.usage",          "sys.host.cpu.iowait",      "sys.host.mem.used.percent",
      "sys.host.disk.io.read_bytes", "sys.host.disk.io.util",    "sys.host.net.if.in.bytes",
      "sys.host.net.if.out.packets", "sys.host.fs.used.percent", "sys.host.load.1min",
      "sys.host.process.num"};
  // Indexed by (i / 10) % 10, so the tag changes every ten values and each metric-tag pair recurs
  // every 100 values.
  static const char* const kTags[] = {"cpu=cpu3",          "cpu=cpu-total",          "",
                                      "device=sda",        "device=nvme0n1",         "iface=eth0",
                                      "iface=bond0",       "mount=/data,fstype=xfs", "",
                                      "name=nginx,port=80"};
  // Scrambles i with fixed shifts and xors, so the same i always yields the same value and runs
  // are repeatable.
  uint64_t x = 88172645463325252ull + i * 0x9E3779B97F4A7C15ull;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  metrics::MetricValue v =
      metrics::NewMetricValue(kMetrics[i % 10], "gauge", {}, static_cast<double>(x % 100000) / 7);
  v.Tags = kTags[(i / 10) % 10];
  v.Endpoint = "10.12.34.56";
  // Advances one second per 1000 values; i = 2500 gives 1700000002.
  v.Timestamp = 1700000000 + static_cast<int64_t>(i / 1000);
  v.Frequency = 60;
  return v;
}

inline std::vector<metrics::MetricValue> RealisticValues(size_t n) {
  std::vector<metrics::MetricValue> out;
  // Reserves all n slots up front so filling never reallocates; out[i] equals RealisticValue(i).
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(RealisticValue(i));
  return out;
}

}  // namespace bench
