// The JSON forms of the sample histories shown by /api/cache: the disk I/O history
// and the CPU history, each a pair of readings with the newest first. Pure
// functions over copies; safe for concurrent use.
//
//   disk:  {"<device>":[<disk>,<disk>|null],...}
//   disk:  {"Major":n,"Minor":n,"Device":"sda","ReadRequests":n,...,
//           "MsecWeightedTotal":n,"TS":"<RFC 3339 time>"}
//   proc:  [<cpu>|null,<cpu>|null]
//   cpu:   {"Cpus":{"cpu":{"User":n,...,"Total":n},...},"Ctxt":n,"Processes":n,
//           "ProcsRunning":n,"ProcsBlocked":n}
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "collect/disk_history.h"
#include "core/clock.h"
#include "host/proc_stat.h"

namespace api {

// "2006-01-02T15:04:05.123456789+08:00" in the local zone ("Z" for UTC); the
// fraction without trailing zeros, left out when zero.
std::string Rfc3339Nano(core::SystemTime t);

std::string DiskCacheJson(const collect::DiskTable& table);
std::string ProcCacheJson(
    const std::pair<std::optional<host::ProcStat>, std::optional<host::ProcStat>>& pair);

}  // namespace api
