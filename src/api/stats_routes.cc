/*
 * Puts the statistics and metrics handlers on the main engine. The stats handler rebuilds and
 * encodes the whole document on every request, and nothing is cached between requests.
 */
#include "api/stats_routes.h"

#include <httplib.h>

#include "api/exposition.h"
#include "api/route_table.h"
#include "api/stats.h"

namespace api {

void HandleStats(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  res.set_content(EncodeStats(setStatsuntime()), "application/json; charset=utf-8");
}

void HandleMetrics(const httplib::Request& req, httplib::Response& res) {
  MetricsHandler().Serve(req, res);
}

void AddStatsRoutes() {
  AddRoute(Engine::kMain, {"GET", "/api/stats", HandleStats});
  AddRoute(Engine::kMain, {"GET", "/api/metrics", HandleMetrics});
}

}  // namespace api
