// The collector contract: a function without arguments that returns the samples of
// one pass, an empty list when it ran and had nothing to report, or nothing
// (std::nullopt) when it failed or found nothing to measure. Collectors log their
// own errors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "metrics/metric_value.h"

namespace collect {

using Samples = std::optional<std::vector<metrics::MetricValue>>;

// A collector with the name its group's log lines give it.
struct NamedCollector {
  std::string name;
  std::function<Samples()> fn;
};

// One collector group: its collectors in calling order and its period in seconds.
struct FuncsAndInterval {
  std::vector<NamedCollector> Fs;
  int64_t Interval = 60;
};

}  // namespace collect
