/*
 * Answers the text exposition of a registry and records four metrics about each answer.
 * ExpositionHandler owns a Metrics block, a request counter and three summaries, made in its
 * constructor. Serve times Expose, sets the answer, then updates that block. RegisterOwnMetrics
 * hands the same four objects to a registry. RegisterSelfMetrics adds a process collector first
 * and then those four through the process-wide handler.
 */
#include "api/exposition.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "api/process_collector.h"
#include "metrics/summary.h"

namespace api {
namespace {

constexpr char kHandlerName[] = "prometheus";

// http_requests_total: one counter per status code and method.
class RequestCounter final : public metrics::Collectable {
 public:
  static constexpr char kName[] = "http_requests_total";

  void Add(int code, std::string method) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    // The code is kept as text so it becomes the label value directly: Add(200, "get") increments
    // the entry {"200", "get"}.
    ++counts_[{std::to_string(code), std::move(method)}];
  }

  std::vector<std::string> FamilyNames() const override { return {kName}; }
  void Collect(std::vector<metrics::MetricFamily>& out) const override ABSL_LOCKS_EXCLUDED(mu_) {
    metrics::MetricFamily f{kName, "Total number of HTTP requests made.", "counter", {}};
    absl::MutexLock lock(&mu_);
    // Samples come out in map order, sorted by code text and then by method, so "200" comes before
    // "404".
    for (const auto& [key, n] : counts_) {
      f.samples.push_back(
          metrics::Sample{"",
                          {{"code", key.first}, {"handler", kHandlerName}, {"method", key.second}},
                          static_cast<double>(n)});
    }
    out.push_back(std::move(f));
  }

 private:
  mutable absl::Mutex mu_;
  std::map<std::pair<std::string, std::string>, uint64_t> counts_ ABSL_GUARDED_BY(mu_);
};

std::string LowerMethod(std::string method) {
  // The cast to unsigned char is needed because tolower on a negative char value is undefined.
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return method;
}

// What the request took on the wire, roughly: request line, headers and body.
size_t ApproximateRequestSize(const httplib::Request& req) {
  // Separators, ": " and line endings are not counted, so the figure is below the true byte count.
  size_t n = req.method.size() + req.target.size() + req.version.size() + req.body.size();
  for (const auto& [name, value] : req.headers) n += name.size() + value.size();
  return n;
}

}  // namespace

struct ExpositionHandler::Metrics {
  RequestCounter requests;
  metrics::Summary duration{
      {"", "", "http_request_duration_microseconds", "The HTTP request latencies in microseconds."},
      {{"handler", kHandlerName}}};
  metrics::Summary request_size{
      {"", "", "http_request_size_bytes", "The HTTP request sizes in bytes."},
      {{"handler", kHandlerName}}};
  metrics::Summary response_size{
      {"", "", "http_response_size_bytes", "The HTTP response sizes in bytes."},
      {{"handler", kHandlerName}}};
};

ExpositionHandler::ExpositionHandler(const metrics::Registry& registry)
    : registry_(registry), metrics_(std::make_unique<Metrics>()) {}

ExpositionHandler::~ExpositionHandler() = default;

void ExpositionHandler::Serve(const httplib::Request& req, httplib::Response& res) {
  // The timing covers Expose and set_content, not the network write.
  const auto start = std::chrono::steady_clock::now();
  std::string text = registry_.Expose();
  // Taken before `text` is moved into the response.
  const size_t body_size = text.size();
  res.status = 200;
  res.set_content(std::move(text), std::string(metrics::kExpositionContentType));
  const auto took =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
  // The status is always 200 here, since it is set just above.
  metrics_->requests.Add(res.status, LowerMethod(req.method));
  metrics_->duration.Observe(took.count());
  metrics_->request_size.Observe(static_cast<double>(ApproximateRequestSize(req)));
  metrics_->response_size.Observe(static_cast<double>(body_size));
}

absl::Status ExpositionHandler::RegisterOwnMetrics(metrics::Registry& registry) const {
  // Registered in this order; the loop stops at the first failure.
  for (const metrics::Collectable* c :
       {static_cast<const metrics::Collectable*>(&metrics_->requests),
        static_cast<const metrics::Collectable*>(&metrics_->duration),
        static_cast<const metrics::Collectable*>(&metrics_->request_size),
        static_cast<const metrics::Collectable*>(&metrics_->response_size)}) {
    if (absl::Status st = registry.Register(*c); !st.ok()) return st;
  }
  return absl::OkStatus();
}

ExpositionHandler& MetricsHandler() {
  // Never destroyed: listener threads may serve a request while the process ends.
  static auto* handler = new ExpositionHandler(metrics::DefaultRegistry());
  return *handler;
}

absl::Status RegisterSelfMetrics(metrics::Registry& registry) {
  // Made on the first call and reused afterwards, so every call registers the same collector
  // object.
  static const auto* process = new ProcessCollector();  // lives as long as the process
  if (absl::Status st = registry.Register(*process); !st.ok()) return st;
  // Reached only if the process collector registered; otherwise the handler's own families are not
  // tried.
  return MetricsHandler().RegisterOwnMetrics(registry);
}

}  // namespace api
