/*
 * Builds collector samples: tags are joined with commas, and the value is rounded by printing it
 * with one decimal and reading that text back, giving the double nearest the one-decimal text.
 */
#include "metrics/metric_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace metrics {

double RoundOneDecimal(double value) {
  if (!std::isfinite(value)) return value;
  // "%.1f" rounds from the exact binary value, ties to even: 2.25 -> 2.2, while
  // 2.35 (stored as 2.35000000000000008882) -> 2.4.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.1f", value);
  // 400 bytes fit any finite double in "%.1f" (up to 309 integer digits); on a formatting failure
  // the value passes through unrounded.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return value;
  double out = value;
  std::from_chars(buf, buf + n, out);
  return out;
}

MetricValue NewMetricValue(std::string metric, std::string metric_type,
                           const std::vector<std::string>& tags, double value) {
  MetricValue mv;
  mv.Metric = std::move(metric);
  mv.MetricType = std::move(metric_type);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) mv.Tags += ',';
    mv.Tags += tags[i];
  }
  mv.Value = RoundOneDecimal(value);
  return mv;
}

}  // namespace metrics
