/*
 * Builds and validates the exposed names of gauges and gauge vectors, and turns their current
 * values into MetricFamily records for a Registry. Constructors check every name once through
 * CheckOrDie, which aborts on a bad one, so Set and Collect never check names. A GaugeVec keeps
 * its children in a map under its mutex, keyed by NUL-joined label values, while a plain Gauge
 * uses a relaxed atomic and takes no lock.
 */
#include "metrics/gauge.h"

#include <cstdio>
#include <cstdlib>

namespace metrics {
namespace {

// Gauge names and label names are written in code, so a bad one is a programming
// error found the first time the object is built; stop loudly instead of exposing
// text that scrapers reject.
void CheckOrDie(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "metrics: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  std::string out;
  for (std::string_view part : {ns, subsystem, name}) {
    // Empty parts leave no separator behind: ("", "host", "x") gives "host_x". Three empty parts
    // give an empty name, which ValidMetricName then refuses.
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A digit is accepted only after the first character, so "1cpu" fails while "cpu1" passes;
    // upper-case letters and ':' are allowed anywhere.
    bool ok = IsAlpha(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c));
    if (!ok) return false;
  }
  return true;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty() || name.substr(0, 2) == "__") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = IsAlpha(c) || c == '_' || (i > 0 && IsDigit(c));
    if (!ok) return false;
  }
  return true;
}

Gauge::Gauge(GaugeOpts opts)
    : name_(BuildFQName(opts.Namespace, opts.Subsystem, opts.Name)), help_(std::move(opts.Help)) {
  CheckOrDie(ValidMetricName(name_), "invalid gauge name", name_);
}

void Gauge::Collect(std::vector<MetricFamily>& out) const {
  MetricFamily f{name_, help_, "gauge", {}};
  f.samples.push_back(Sample{"", {}, Get()});
  out.push_back(std::move(f));
}

GaugeVec::GaugeVec(GaugeOpts opts, std::vector<std::string> label_names)
    : name_(BuildFQName(opts.Namespace, opts.Subsystem, opts.Name)),
      help_(std::move(opts.Help)),
      label_names_(std::move(label_names)) {
  CheckOrDie(ValidMetricName(name_), "invalid gauge name", name_);
  for (const std::string& l : label_names_) CheckOrDie(ValidLabelName(l), "invalid label name", l);
}

void GaugeVec::KeyOf(std::initializer_list<std::string_view> label_values, std::string& key) const {
  CheckOrDie(label_values.size() == label_names_.size(), "wrong number of label values for", name_);
  key.clear();
  for (std::string_view v : label_values) {
    // Each value is followed by a NUL, so {"sda", "/"} becomes "sda\0/\0" and differently split
    // values never share a key.
    key.append(v);
    key.push_back('\0');
  }
}

void GaugeVec::Set(std::initializer_list<std::string_view> label_values, double v) {
  // Reused per thread so that, once its capacity has grown, building the key allocates nothing; it
  // is built before the lock is taken.
  thread_local std::string key;
  KeyOf(label_values, key);
  absl::MutexLock lock(&mu_);
  auto it = children_.find(key);
  if (it == children_.end()) {
    Child child;
    // The label values are copied only when a combination is first seen; later calls just
    // overwrite the value.
    child.values.assign(label_values.begin(), label_values.end());
    it = children_.emplace(key, std::move(child)).first;
  }
  it->second.value = v;
}

std::optional<double> GaugeVec::Get(std::initializer_list<std::string_view> label_values) const {
  std::string key;
  KeyOf(label_values, key);
  absl::MutexLock lock(&mu_);
  auto it = children_.find(key);
  if (it == children_.end()) return std::nullopt;
  return it->second.value;
}

size_t GaugeVec::ChildCount() const {
  absl::MutexLock lock(&mu_);
  return children_.size();
}

void GaugeVec::Collect(std::vector<MetricFamily>& out) const {
  MetricFamily f{name_, help_, "gauge", {}};
  absl::MutexLock lock(&mu_);
  f.samples.reserve(children_.size());
  for (const auto& [key, child] : children_) {  // ordered by label values
    Sample s;
    s.labels.reserve(label_names_.size());
    // child.values has one entry per label name, because KeyOf refused any other count before the
    // child was created.
    for (size_t i = 0; i < label_names_.size(); ++i) {
      s.labels.emplace_back(label_names_[i], child.values[i]);
    }
    s.value = child.value;
    f.samples.push_back(std::move(s));
  }
  out.push_back(std::move(f));
}

}  // namespace metrics
