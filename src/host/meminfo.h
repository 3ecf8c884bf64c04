// Reader of /proc/meminfo: the memory and swap totals the agent reports, in kB as
// the kernel writes them. Pure parsing plus one read under a root; safe for
// concurrent use.
//
// Lines used: label ":" value "kB", three words, for the labels "Buffers:",
// "Cached:", "MemTotal:", "MemFree:", "MemAvailable:", "SwapTotal:", "SwapFree:".
// A line of another length (or a label without its colon) is ignored; a missing key
// leaves 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"

namespace host {

struct Mem {
  uint64_t Buffers = 0;
  uint64_t Cached = 0;
  uint64_t MemTotal = 0;
  uint64_t MemFree = 0;
  uint64_t MemAvailable = 0;  // 0 on kernels before 3.14, which lack the line
  uint64_t SwapTotal = 0;
  uint64_t SwapUsed = 0;  // SwapTotal - SwapFree
  uint64_t SwapFree = 0;
};

// A value that does not parse leaves its field as it was.
Mem ParseMeminfo(std::string_view text);

// Reads <root>/proc/meminfo. Error: the read error.
absl::StatusOr<Mem> MemInfo(std::string_view root);

}  // namespace host
