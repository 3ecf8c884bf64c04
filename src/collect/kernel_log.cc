/*
 * Turns remembered kernel-log rule firings into samples. The follower appends rule names under the
 * mutex. Each collection counts the names, emits one value per firing or one zero per listed rule,
 * and clears the list.
 */
#include "collect/kernel_log.h"

#include <unordered_map>

#include "metrics/metric_overview.h"

namespace collect {

void kernelLogAlarm::appendData(std::string name) {
  absl::MutexLock lock(&mu_);
  items_.push_back(std::move(name));
}

std::vector<metrics::MetricValue> kernelLogAlarm::Collect(const core::KlogConfList& rules) {
  absl::MutexLock lock(&mu_);
  std::unordered_map<std::string_view, int> fired;
  // The string_view keys point into items_, which stays unchanged until the clear at the end, so
  // the keys stay valid.
  for (const std::string& name : items_) ++fired[name];
  std::vector<metrics::MetricValue> values;
  for (const core::KlogConf& rule : rules) {
    const std::vector<std::string> tags = {"type=" + rule.ShortName};
    auto it = fired.find(rule.Name);
    const int count = it == fired.end() ? 0 : it->second;
    for (int i = 0; i < count; ++i) {
      values.push_back(metrics::NewMetricValue("sys.host.kernel.log", metrics::kGauge, tags, 1));
    }
    if (count == 0) {
      values.push_back(metrics::NewMetricValue("sys.host.kernel.log", metrics::kGauge, tags, 0));
    }
  }
  items_.clear();
  return values;
}

kernelLogAlarm& KernelLogCollector() {
  static auto* alarms = new kernelLogAlarm();  // lives as long as the process
  return *alarms;
}

Samples KernelLog() {
  return KernelLogCollector().Collect(*core::KlogConfPointer().GetItems());
}

}  // namespace collect
