// The profiler routes under /debug/pprof/, served by gperftools: a CPU profile for
// a number of seconds, a heap sample (when the agent is linked with tcmalloc), the
// command line, symbol look-ups and the threads of the process. The kinds of
// profile that only exist in a garbage-collected runtime (block, mutex, trace,
// threadcreate) answer 501 with a one-line reason. Handlers are safe for concurrent
// use; one CPU profile runs at a time.
#pragma once

#include <vector>

#include "api/route_table.h"

namespace api {

// The eleven profiler routes, index first.
std::vector<Route> ProfilerRoutes();

}  // namespace api
