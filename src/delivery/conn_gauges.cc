/*
 * Holds the two process-wide connection-creation gauge families, built on first use, and registers
 * both with a metrics registry.
 */
#include "delivery/conn_gauges.h"

namespace delivery {

metrics::GaugeVec& TransferConnCreateNums() {
  // Never destroyed: tasks may still set it while the process ends.
  static auto* gauge = new metrics::GaugeVec(
      {"transfer", "connections", "create", "connections create nums"}, {"connections"});
  return *gauge;
}

metrics::GaugeVec& HbsConnCreateNums() {
  static auto* gauge = new metrics::GaugeVec(
      {"heartbeat", "connections", "create", "connections create nums"}, {"connections"});
  return *gauge;
}

absl::Status RegisterConnGauges(metrics::Registry& registry) {
  if (absl::Status st = registry.Register(TransferConnCreateNums()); !st.ok()) return st;
  // The heartbeat family is registered only if the transfer one succeeded; otherwise the transfer
  // error is returned.
  return registry.Register(HbsConnCreateNums());
}

}  // namespace delivery
