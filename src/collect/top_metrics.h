// The busiest-process collector of group 3: CPU share, memory share and open-file
// count of the five processes `top` lists first. Runs in the task of group 3.
#pragma once

#include <string_view>

#include "collect/collector.h"

namespace collect {

// For each entry of host::TopAt(root) (descriptors counted under `root`), with the tag "pid=<pid>,process=<name>,user=<user>":
// sys.host.topprocess.cpu.usage, sys.host.topprocess.memory.usage,
// sys.host.topprocess.open.file. An empty list when top fails (logged as ERROR
// "[funcs][Top] get top5 info failed: <error>").
Samples TopAt(std::string_view root);
// The same on this host.
Samples Top();

}  // namespace collect
