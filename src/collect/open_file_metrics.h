// The open-file collector: handles in use against the effective maximum, the smaller
// of the kernel's file-max and the "* hard nofile" rule of limits.conf (file-max
// alone when the file has no such rule or does not exist).
#pragma once

#include <string_view>

#include "collect/collector.h"
#include "metrics/host_gauges.h"

namespace collect {

// sys.host.open.file.used, .used.percent (a ratio, not multiplied by 100) and .max
// from the files under `root`, setting the open-file gauges. Nothing on an error
// (logged at ERROR).
Samples OpenFileNumAt(std::string_view root, metrics::HostGauges& gauges);
Samples OpenFileNum();

}  // namespace collect
