/*
 * Keeps a summary's running count and sum plus a deque of timestamped recent observations. Observe
 * and every reading call DropOld under mu_, which trims the deque from its oldest end. Readings
 * copy and sort the remaining values outside the lock and take quantiles by nearest rank. Collect
 * builds one family with three quantile samples, then _sum and _count.
 */
#include "metrics/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace metrics {
namespace {

struct Objective {
  double q;
  const char* label;
};
constexpr Objective kObjectives[] = {{0.5, "0.5"}, {0.9, "0.9"}, {0.99, "0.99"}};

// Nearest rank over sorted values: the smallest value with at least q of them at
// or below it.
double NearestRank(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  // Example: with five values and q=0.5, rank is ceil(2.5)=3 and index 2, the middle value; q=0
  // gives rank 0, which is clamped to index 0.
  const double rank = std::ceil(q * static_cast<double>(sorted.size()));
  size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

Summary::Summary(GaugeOpts opts, std::vector<std::pair<std::string, std::string>> labels)
    : name_(BuildFQName(opts.Namespace, opts.Subsystem, opts.Name)),
      help_(std::move(opts.Help)),
      labels_(std::move(labels)) {
  // Names are written in code: a bad one is a programming error, stop at once.
  bool ok = ValidMetricName(name_);
  // "quantile" is refused because Collect appends that label to every quantile sample.
  for (const auto& [name, value] : labels_) ok = ok && ValidLabelName(name) && name != "quantile";
  if (!ok) {
    std::fprintf(stderr, "metrics: invalid summary %s\n", name_.c_str());
    std::abort();
  }
}

void Summary::DropOld(core::SystemTime now) const {
  // The deque is oldest first, so trimming stops at the first entry that is both within kMaxAge
  // and within the kMaxKept limit.
  while (!recent_.empty() && (recent_.size() > kMaxKept || now - recent_.front().at > kMaxAge)) {
    recent_.pop_front();
  }
}

void Summary::Observe(double v) {
  const core::SystemTime now = core::Now();
  absl::MutexLock lock(&mu_);
  ++count_;
  sum_ += v;
  recent_.push_back({now, v});
  DropOld(now);
}

std::vector<double> Summary::SortedRecent() const {
  const core::SystemTime now = core::Now();
  std::vector<double> values;
  {
    absl::MutexLock lock(&mu_);
    DropOld(now);
    values.reserve(recent_.size());
    for (const Observation& o : recent_) values.push_back(o.value);
  }
  // Sorting the copy outside the lock keeps Observe from waiting on the sort.
  std::sort(values.begin(), values.end());
  return values;
}

double Summary::Quantile(double q) const { return NearestRank(SortedRecent(), q); }

uint64_t Summary::Count() const {
  absl::MutexLock lock(&mu_);
  return count_;
}

double Summary::Sum() const {
  absl::MutexLock lock(&mu_);
  return sum_;
}

void Summary::Collect(std::vector<MetricFamily>& out) const {
  const std::vector<double> sorted = SortedRecent();
  MetricFamily f{name_, help_, "summary", {}};
  for (const Objective& o : kObjectives) {
    // Each quantile sample copies the constant labels and adds quantile last, so it prints after
    // them.
    Sample s{"", labels_, NearestRank(sorted, o.q)};
    s.labels.emplace_back("quantile", o.label);
    f.samples.push_back(std::move(s));
  }
  {
    absl::MutexLock lock(&mu_);
    f.samples.push_back(Sample{"_sum", labels_, sum_});
    f.samples.push_back(Sample{"_count", labels_, static_cast<double>(count_)});
  }
  out.push_back(std::move(f));
}

}  // namespace metrics
