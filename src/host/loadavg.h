// Reader of /proc/loadavg: "avg1 avg5 avg15 running/total lastpid". Pure parsing
// plus one read under a root; safe for concurrent use.
#pragma once

#include <string_view>

#include "absl/status/statusor.h"

namespace host {

struct Loadavg {
  double Avg1min = 0;
  double Avg5min = 0;
  double Avg15min = 0;
};

// Error: fewer than three words, or the first of the three that is not a number.
absl::StatusOr<Loadavg> ParseLoadavg(std::string_view text);

// Reads <root>/proc/loadavg. Error: the read or parse error.
absl::StatusOr<Loadavg> LoadAvg(std::string_view root);

}  // namespace host
