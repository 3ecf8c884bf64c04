// The handler behind /api/metrics: answers the text exposition of a gauge registry
// and counts its own use in metrics the registry shows too, all labelled
// handler="prometheus":
//   http_requests_total{code,handler,method}   counter, method in lower case
//   http_request_duration_microseconds         summary
//   http_request_size_bytes                    summary, approximate size of the request
//   http_response_size_bytes                   summary, size of the answer's body
// A request is counted after its answer is built, so a scrape shows the requests
// before it. Safe for concurrent use; requests run on the listeners' threads.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "metrics/registry.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace api {

class ExpositionHandler {
 public:
  // Serves `registry`, borrowed: it outlives the handler.
  explicit ExpositionHandler(const metrics::Registry& registry);
  ~ExpositionHandler();
  ExpositionHandler(const ExpositionHandler&) = delete;
  ExpositionHandler& operator=(const ExpositionHandler&) = delete;

  // Answers 200 with the exposition text and its content type.
  void Serve(const httplib::Request& req, httplib::Response& res);

  // Registers the handler's own four families in `registry`. Fails when one of
  // them is registered already (nothing of the others is undone).
  absl::Status RegisterOwnMetrics(metrics::Registry& registry) const;

 private:
  struct Metrics;
  const metrics::Registry& registry_;
  const std::unique_ptr<Metrics> metrics_;
};

// The process-wide handler over metrics::DefaultRegistry().
ExpositionHandler& MetricsHandler();

// Adds to `registry` what the agent's gauges do not cover: the collector of the
// agent's own process and the metrics handler's own counts. Called once at start,
// beside the other gauge registrations and before the HTTP server starts. Fails
// when one of the families is registered already.
absl::Status RegisterSelfMetrics(metrics::Registry& registry);

}  // namespace api
