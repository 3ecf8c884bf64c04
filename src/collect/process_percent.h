// The task-count collector: tasks of all processes against the kernel's process
// identifier limit.
#pragma once

#include <string_view>

#include "collect/collector.h"

namespace collect {

// sys.host.process.count.percent then sys.host.process.count from the tree under
// `root`. Nothing on an error (logged at ERROR).
Samples ProcessPercentAt(std::string_view root);
Samples ProcessPercent();

}  // namespace collect
