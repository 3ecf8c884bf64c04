// The two "create" gauge families of the connection pools: how many connections
// each pool has opened since start, under one label value per family
// ("TransferCreate" for the transfer pool, "HbsCreate" for the heartbeat pool).
// They are kept here as small labelled tables until the process-wide gauge
// registry exposes them (namespace, subsystem, name, help and label name below are
// what the exposition needs). Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace delivery {

class ConnCreateGauge {
 public:
  ConnCreateGauge(std::string_view ns, std::string_view subsystem,
                            std::string_view name, std::string_view help,
                            std::string_view label_name)
      : ns_(ns), subsystem_(subsystem), name_(name), help_(help), label_name_(label_name) {}

  // Sets the value of `label_value`, creating it on first use.
  void Set(std::string_view label_value, int64_t value) ABSL_LOCKS_EXCLUDED(mu_);
  // A copy of every label value and its value.
  std::map<std::string, int64_t> Values() const ABSL_LOCKS_EXCLUDED(mu_);

  std::string_view ns() const { return ns_; }
  std::string_view subsystem() const { return subsystem_; }
  std::string_view name() const { return name_; }
  std::string_view help() const { return help_; }
  std::string_view label_name() const { return label_name_; }

 private:
  // Constant after construction.
  const std::string_view ns_, subsystem_, name_, help_, label_name_;

  mutable absl::Mutex mu_;
  std::map<std::string, int64_t, std::less<>> values_ ABSL_GUARDED_BY(mu_);
};

inline constexpr char kTransferCreateLabel[] = "TransferCreate";
inline constexpr char kHbsCreateLabel[] = "HbsCreate";

// transfer_connections_create{connections="TransferCreate"}: set by Update.
ConnCreateGauge& TransferConnCreateNums();
// heartbeat_connections_create{connections="HbsCreate"}: set by the heartbeat client.
ConnCreateGauge& HbsConnCreateNums();

}  // namespace delivery
