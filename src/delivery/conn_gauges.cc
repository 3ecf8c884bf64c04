#include "delivery/conn_gauges.h"

namespace delivery {

void ConnCreateGauge::Set(std::string_view label_value, int64_t value) {
  absl::MutexLock lock(&mu_);
  auto it = values_.find(label_value);
  if (it == values_.end()) {
    values_.emplace(std::string(label_value), value);
  } else {
    it->second = value;
  }
}

std::map<std::string, int64_t> ConnCreateGauge::Values() const {
  absl::MutexLock lock(&mu_);
  return std::map<std::string, int64_t>(values_.begin(), values_.end());
}

ConnCreateGauge& TransferConnCreateNums() {
  // Never destroyed: tasks may still set it while the process ends.
  static auto* gauge = new ConnCreateGauge("transfer", "connections", "create",
                                           "connections create nums", "connections");
  return *gauge;
}

ConnCreateGauge& HbsConnCreateNums() {
  static auto* gauge = new ConnCreateGauge("heartbeat", "connections", "create",
                                           "connections create nums", "connections");
  return *gauge;
}

}  // namespace delivery
