// The two self-statistics routes of the main listener: GET /api/stats (the
// statistics document, stats.h) and GET /api/metrics (the gauge registry,
// exposition.h). Handlers are safe for concurrent use.
#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace api {

// Adds both routes to the main engine's route table (route_table.h). Called once
// at start, before the HTTP server builds its engines.
void AddStatsRoutes();

// GET /api/stats: 200 with the statistics document of the process-wide sources,
// content type "application/json; charset=utf-8".
void HandleStats(const httplib::Request& req, httplib::Response& res);

// GET /api/metrics: the process-wide exposition handler (MetricsHandler()).
void HandleMetrics(const httplib::Request& req, httplib::Response& res);

}  // namespace api
