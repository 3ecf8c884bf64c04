// The inspection, reload and debugging routes of the main engine, and the route
// index /api answers. Handlers read and replace the process-wide configuration
// record and are safe for concurrent use.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/route_table.h"

namespace api {

// Route path to its description: the twelve routes the index lists (without /api
// itself, and "/debug/pprof" without its trailing slash).
std::map<std::string, std::string> RouteIndex();

// {"commitNo":"<40 hex>","status":"running","version":"2.4.7"}
std::string VersionJson();

// The agent's own routes in registration order: /api, /debug/transfer, /debug/zk,
// /api/config, /api/collect, /api/version, /api/reload, /api/cache.
//
// /api/reload re-reads core::ConfigFile(). On success it publishes the new record,
// logs INFO "[http][router] reload config,set the loglevel to <level>", re-creates
// the agent log from the new log section and answers "ok". A file that cannot be
// read or decoded answers 500 with the loader's message and keeps the running
// record; a log that cannot be re-created answers 500 with its error and keeps the
// previous log.
std::vector<Route> MainRoutes();

}  // namespace api
