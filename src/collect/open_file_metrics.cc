/*
 * Computes open-file use from files under a root: the first field of file-nr is the count in use,
 * the first field of file-max is the kernel maximum, and a limits.conf rule may lower that
 * maximum. Each read or parse error ends the pass with an ERROR line and no samples before any
 * gauge is set, so the three gauges change together or not at all.
 */
#include "collect/open_file_metrics.h"

#include <algorithm>

#include "core/log.h"
#include "host/number.h"
#include "host/open_files.h"
#include "host/root.h"
#include "metrics/metric_overview.h"

namespace collect {

Samples OpenFileNumAt(std::string_view root, metrics::HostGauges& g) {
  absl::StatusOr<std::vector<std::string>> nr =
      host::getSysOpenFileStat(host::HostPath(root, "/proc/sys/fs/file-nr"), host::kFirstLineMode);
  if (!nr.ok() || nr->empty()) {
    std::string err = nr.ok() ? "empty first line" : std::string(nr.status().message());
    ERRORF("[funcs][OpenFileNum] read /proc/sys/fs/file-nr failed, err: %s", err);
    return std::nullopt;
  }
  absl::StatusOr<double> used = host::ParseFloat((*nr)[0]);
  if (!used.ok()) {
    ERRORF("[funcs][OpenFileNum] open file used ParseFloat error: %s", used.status().message());
    return std::nullopt;
  }

  absl::StatusOr<std::vector<std::string>> fmax =
      host::getSysOpenFileStat(host::HostPath(root, "/proc/sys/fs/file-max"), host::kFirstLineMode);
  if (!fmax.ok() || fmax->empty()) {
    std::string err = fmax.ok() ? "empty first line" : std::string(fmax.status().message());
    ERRORF("[funcs][OpenFileNum] read /proc/sys/fs/file-max failed, err: %s", err);
    return std::nullopt;
  }
  absl::StatusOr<double> global_max = host::ParseFloat((*fmax)[0]);
  if (!global_max.ok()) {
    ERRORF("[funcs][OpenFileNum] open file max global ParseFloat error: %s",
           global_max.status().message());
    return std::nullopt;
  }

  double local_max = *global_max;
  absl::StatusOr<std::vector<std::string>> rule = host::getSysOpenFileStat(
      host::HostPath(root, "/etc/security/limits.conf"), host::kLimitsRuleMode);
  if (rule.ok()) {
    // Field 3 is the limit value of the matched rule line, as in "* hard nofile 65536".
    absl::StatusOr<double> limit = host::ParseFloat((*rule)[3]);
    if (!limit.ok()) {
      ERRORF("[funcs][OpenFileNum] open file max local ParseFloat error: %s",
             limit.status().message());
      return std::nullopt;
    }
    local_max = *limit;
  } else if (!host::IsLimitUnable(rule.status())) {
    ERRORF("[funcs][OpenFileNum] read /etc/security/limits.conf failed, err: %s",
           rule.status().message());
    return std::nullopt;
  }

  // Example: file-max 100000 and a rule of 65536 give a max of 65536; 1024 handles in use then
  // give a ratio of 0.015625.
  const double max = std::min(*global_max, local_max);
  // A limit of 0 or below (a rule "* hard nofile 0") would turn the ratio into an
  // infinite or negative number upstream.
  if (!(max > 0)) {
    // The test is written as !(max > 0), so a NaN maximum parsed from either file is refused as
    // well.
    ERRORF("[funcs][OpenFileNum] open file max is not positive: %v", max);
    return std::nullopt;
  }
  const double ratio = *used / max;
  g.open_file_num_used.Set(*used);
  g.open_file_used_percent.Set(ratio);
  g.open_file_num_max.Set(max);
  return std::vector<metrics::MetricValue>{
      metrics::NewMetricValue("sys.host.open.file.used", metrics::kGauge, {}, *used),
      metrics::NewMetricValue("sys.host.open.file.used.percent", metrics::kGauge, {}, ratio),
      metrics::NewMetricValue("sys.host.open.file.max", metrics::kGauge, {}, max),
  };
}

Samples OpenFileNum() { return OpenFileNumAt(host::kDefaultRoot, metrics::GetHostGauges()); }

}  // namespace collect
