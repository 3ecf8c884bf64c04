// A summary: observations with their running sum and count since start, and the
// 0.5, 0.9 and 0.99 quantiles of the recent ones. Exposed as one family of type
// "summary":
//   name{<labels>,quantile="0.5"} v    (likewise 0.9 and 0.99; NaN with no recent
//   name{<labels>,quantile="0.9"} v     observation)
//   name{<labels>,quantile="0.99"} v
//   name_sum{<labels>} v
//   name_count{<labels>} n
// "Recent" is the last kMaxAge of the clock seam, at most kMaxKept observations:
// the quantiles are exact over that window, and memory stays bounded however busy
// the summary is. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/clock.h"
#include "metrics/gauge.h"

namespace metrics {

class Summary final : public Collectable {
 public:
  static constexpr std::chrono::minutes kMaxAge{10};
  static constexpr size_t kMaxKept = 1024;

  // `labels` are constant label pairs shown on every sample (valid names, not
  // "quantile": checked, they are written in code).
  Summary(GaugeOpts opts, std::vector<std::pair<std::string, std::string>> labels);
  Summary(const Summary&) = delete;
  Summary& operator=(const Summary&) = delete;

  void Observe(double v) ABSL_LOCKS_EXCLUDED(mu_);
  // The q-quantile of the recent observations (nearest rank), NaN when there are none.
  double Quantile(double q) const ABSL_LOCKS_EXCLUDED(mu_);
  uint64_t Count() const ABSL_LOCKS_EXCLUDED(mu_);
  double Sum() const ABSL_LOCKS_EXCLUDED(mu_);

  std::vector<std::string> FamilyNames() const override { return {name_}; }
  void Collect(std::vector<MetricFamily>& out) const override ABSL_LOCKS_EXCLUDED(mu_);

 private:
  struct Observation {
    core::SystemTime at;
    double value;
  };
  void DropOld(core::SystemTime now) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::vector<double> SortedRecent() const ABSL_LOCKS_EXCLUDED(mu_);

  // Constant after construction.
  const std::string name_;
  const std::string help_;
  const std::vector<std::pair<std::string, std::string>> labels_;

  mutable absl::Mutex mu_;
  // Oldest first; old ones are dropped on each observation and each reading.
  mutable std::deque<Observation> recent_ ABSL_GUARDED_BY(mu_);
  uint64_t count_ ABSL_GUARDED_BY(mu_) = 0;
  double sum_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace metrics
