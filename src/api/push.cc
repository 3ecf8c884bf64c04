#include "api/push.h"

#include <httplib.h>

#include <string>
#include <vector>

#include "api/push_counters.h"
#include "api/push_group.h"
#include "api/push_request.h"
#include "api/route_table.h"
#include "core/config.h"
#include "core/log.h"
#include "delivery/third_part.h"
#include "delivery/transfer_client.h"

namespace api {
namespace {

void AnswerText(httplib::Response& res, int status, std::string text) {
  res.status = status;
  res.set_content(std::move(text), kTextType);
}

template <typename T>
bool AnyNullMetric(const std::vector<T>& values) {
  for (const T& v : values) {
    if (v.Metric.empty() || v.Endpoint.empty()) return true;
  }
  return false;
}

void UpdateTexts(const std::vector<metrics::TextMetricValue>& texts, httplib::Response& res) {
  if (AnyNullMetric(texts)) return AnswerText(res, 400, "metric and endpoint is null");
  std::vector<delivery::StringMetricValue> values;
  values.reserve(texts.size());
  for (const metrics::TextMetricValue& t : texts) {
    delivery::StringMetricValue& v = values.emplace_back();
    v.set_metric(t.Metric);
    v.set_endpoint(t.Endpoint);
    v.set_tags(t.Tags);
    v.set_value(t.Value);
    v.set_timestamp(t.Timestamp);
  }
  // Text values have no gray path.
  if (absl::Status st = delivery::StringUpdate(values); !st.ok()) {
    return AnswerText(res, 400, std::string(st.message()));
  }
  AnswerText(res, 200, "success");
}

// The main-service sends of /api/update: the pushes that arrive while one send is
// in flight go out together in the next (at most kMaxGroupValues values a send).
constexpr size_t kMaxGroupValues = 5000;

PushGroup& UpdateGroup() {
  static auto* group = new PushGroup(
      [](const std::vector<metrics::MetricValue>& values) { return delivery::Update(values, 0); },
      kMaxGroupValues);
  return *group;
}

}  // namespace

void Update(const httplib::Request& req, httplib::Response& res) {
  UpdateBody body = DecodeUpdateBody(req.body);
  switch (body.error) {
    case UpdateBodyError::kNone:
      break;
    case UpdateBodyError::kNotNumberOrText:
      ERROR("[http][Update] value type is not int64 or string", req.body);
      return AnswerText(res, 400, "value type is not float64 or string");
    case UpdateBodyError::kMixedTypes:
      ERROR("[http][Update] value type is not unique", req.body);
      return AnswerText(res, 400, "value type is not unique,valid is float64 or string");
  }
  if (body.is_text) return UpdateTexts(body.texts, res);
  std::vector<metrics::MetricValue>& values = body.values;
  if (AnyNullMetric(values)) return AnswerText(res, 400, "metric and endpoint is null");
  const bool gray = !core::Config()->transfer.gray.empty();
  std::vector<metrics::MetricValue> gray_values;
  if (gray) gray_values = values;
  if (absl::Status st = UpdateGroup().Forward(std::move(values)); !st.ok()) {
    return AnswerText(res, 400, std::string(st.message()));
  }
  if (gray) {
    // The main service has the values already; a gray failure is still reported.
    if (absl::Status st = delivery::UpdateGary(gray_values); !st.ok()) {
      return AnswerText(res, 400, std::string(st.message()));
    }
  }
  AnswerText(res, 200, "success");
}

void Upload(const httplib::Request& req, httplib::Response& res) {
  // The server has read the whole body before the handler runs: a body that
  // cannot be read never gets here, so "Error data" has no cause on this route.
  UploadRequest request;
  if (absl::Status st = DecodeUploadRequest(req.body, &request); !st.ok()) {
    ThirdPartFailedNum.fetch_add(1);
    ERRORF("[http][Upload] Invalid data Format: %v", st.message());
    return AnswerJson(res, 400, CodeTable(kRetInvalidFormat, "Invalid data Format"));
  }
  const auto total = static_cast<int64_t>(request.MetricValues.size());
  for (const metrics::MetricValue& value : request.MetricValues) {
    if (std::optional<Refusal> refusal = CheckValue(value, /*strict=*/true)) {
      ThirdPartFailedNum.fetch_add(1);
      delivery::ResultTable table = CodeTable(refusal->code, std::move(refusal->message));
      table["Total"] = total;
      table["SessionId"] = request.SessionId;
      return AnswerJson(res, 400, table);
    }
  }

  telvanor3::TransferRequest forward;
  forward.set_sessionid(request.SessionId);
  forward.set_ip(request.Ip);
  forward.set_token(request.Token);
  delivery::FillMetricValues(request.MetricValues, &forward);
  const bool gray = !core::Config()->transfer.gray.empty();
  // The gray forwarding needs the request as pushed, so the main one gets a copy.
  delivery::UploadOutcome main =
      gray ? delivery::ThirdPartUpload(forward, 0) : delivery::ThirdPartUpload(std::move(forward), 0);
  if (!main.status.ok()) {
    ThirdPartFailedNum.fetch_add(1);
    return AnswerJson(res, 400, main.table);
  }
  if (gray) {
    delivery::UploadOutcome grey = delivery::ThirdPartGaryUpload(std::move(forward), 0);
    if (!grey.status.ok()) {
      ThirdPartGrayFailedNum.fetch_add(1);
      return AnswerJson(res, 400, grey.table);
    }
  }
  delivery::ResultTable table = CodeTable(kRetOk, "ok");
  table["Total"] = total;
  table["SessionId"] = request.SessionId;
  AnswerJson(res, 200, table);
}

void AddPushRoutes() {
  AddRoute(Engine::kMain, {"POST", "/api/update", Update});
  AddRoute(Engine::kMain, {"POST", "/api/upload", Upload});
}

}  // namespace api
