// Gauges and gauge vectors: named values with label names and a help text, set by
// the collectors and shown by a Registry (registry.h) once registered there. A gauge
// that is set but never registered is simply never shown.
//
// Every type here is safe for concurrent use: collectors set values while the
// exposition reads them.
#pragma once

#include <atomic>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace metrics {

// Name parts of a gauge: the exposed name is Namespace_Subsystem_Name, empty parts
// left out ("sys", "host", "cpu_usage" gives "sys_host_cpu_usage").
struct GaugeOpts {
  std::string Namespace;
  std::string Subsystem;
  std::string Name;
  std::string Help;
};

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

// One exposed line of a family: optional name suffix (for summaries: "_sum",
// "_count"), label pairs in the family's label order, and the value.
struct Sample {
  std::string suffix;
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
};

// A family as the exposition writes it. `type` is "gauge", "counter", "summary" or
// "untyped".
struct MetricFamily {
  std::string name;
  std::string help;
  std::string type;
  std::vector<Sample> samples;
};

// Anything a Registry can show. Implementations report a fixed set of family names
// (used to refuse duplicate registrations) and append their current families.
class Collectable {
 public:
  virtual ~Collectable() = default;
  virtual std::vector<std::string> FamilyNames() const = 0;
  // Appends the families with their current values; a family without samples may
  // be appended empty (the exposition leaves it out).
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;
};

// A gauge without labels. Shown with its value (0 until first set) once registered.
class Gauge final : public Collectable {
 public:
  explicit Gauge(GaugeOpts opts);
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;

  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  double Get() const { return value_.load(std::memory_order_relaxed); }
  const std::string& name() const { return name_; }

  std::vector<std::string> FamilyNames() const override { return {name_}; }
  void Collect(std::vector<MetricFamily>& out) const override;

 private:
  // Constant after construction.
  const std::string name_;
  const std::string help_;
  std::atomic<double> value_{0};
};

// A gauge family with label names; one child per combination of label values ever
// set, kept at its last value for the life of the object. A combination that was
// never set is not shown.
class GaugeVec final : public Collectable {
 public:
  // `label_names` must be valid label names (checked: the names are fixed in code).
  GaugeVec(GaugeOpts opts, std::vector<std::string> label_names);
  GaugeVec(const GaugeVec&) = delete;
  GaugeVec& operator=(const GaugeVec&) = delete;

  // Sets the child with these label values. The number of values must equal the
  // number of label names (checked: callers pass a fixed count written in code).
  void Set(std::initializer_list<std::string_view> label_values, double v) ABSL_LOCKS_EXCLUDED(mu_);
  // The child's value, or nothing when that combination was never set.
  std::optional<double> Get(std::initializer_list<std::string_view> label_values) const
      ABSL_LOCKS_EXCLUDED(mu_);
  size_t ChildCount() const ABSL_LOCKS_EXCLUDED(mu_);
  const std::string& name() const { return name_; }
  const std::vector<std::string>& label_names() const { return label_names_; }

  std::vector<std::string> FamilyNames() const override { return {name_}; }
  void Collect(std::vector<MetricFamily>& out) const override ABSL_LOCKS_EXCLUDED(mu_);

 private:
  struct Child {
    std::vector<std::string> values;
    double value = 0;
  };
  // The children are keyed by their values joined with NUL bytes, which no label
  // value read from the host can hold, so Set finds a child without allocating.
  void KeyOf(std::initializer_list<std::string_view> label_values, std::string& key) const;

  // Constant after construction.
  const std::string name_;
  const std::string help_;
  const std::vector<std::string> label_names_;

  mutable absl::Mutex mu_;
  std::map<std::string, Child, std::less<>> children_ ABSL_GUARDED_BY(mu_);
};

// True for a valid exposed metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) or label name
// ([a-zA-Z_][a-zA-Z0-9_]*, not beginning with "__").
bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

}  // namespace metrics
