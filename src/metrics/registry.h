// The gauge registry and its text exposition (format 0.0.4), served by the local
// HTTP API. Collectors keep their gauges as process-wide objects; what the registry
// holds decides what the exposition shows. Safe for concurrent use.
//
// Exposition grammar, families in byte order of name, samples of a family in byte
// order of their label values (a summary's in its own order: quantiles, _sum,
// _count), a family without samples left out:
//   family  = "# HELP " name " " escaped-help "\n" "# TYPE " name " " type "\n" *sample
//   sample  = name suffix [ "{" label *( "," label ) "}" ] " " value "\n"
//   label   = label-name "=\"" escaped-value "\""
// Help text escapes "\" and line feed; label values escape "\", "\"" and line feed;
// bytes that are not valid UTF-8 become U+FFFD. Values are the shortest text that
// reads back to the same double, "NaN", "+Inf" or "-Inf".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "metrics/gauge.h"

namespace metrics {

inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds `c`, borrowed: the caller keeps it alive while it is registered (the
  // agent's gauges live for the whole process). Fails with AlreadyExists when one
  // of its family names is registered already; nothing is added then.
  absl::Status Register(const Collectable& c) ABSL_LOCKS_EXCLUDED(mu_);
  // True when a family of this exposed name is registered.
  bool IsRegistered(std::string_view family_name) const ABSL_LOCKS_EXCLUDED(mu_);
  // The current families, sorted by name, each with its samples sorted (but a
  // summary's).
  std::vector<MetricFamily> Gather() const ABSL_LOCKS_EXCLUDED(mu_);
  // The text exposition of Gather().
  std::string Expose() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  mutable absl::Mutex mu_;
  std::vector<const Collectable*> items_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> names_ ABSL_GUARDED_BY(mu_);
};

// The process-wide registry behind /api/metrics.
Registry& DefaultRegistry();

// Writes `families` (already sorted) in the text format.
std::string WriteText(const std::vector<MetricFamily>& families);
// The shortest text that reads back as `v`; "NaN", "+Inf", "-Inf" for the others.
std::string FormatValue(double v);

}  // namespace metrics
