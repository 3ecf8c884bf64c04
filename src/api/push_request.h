// What the push and mini-host routes share: the JSON records of pushed requests,
// their decoding, the checks of pushed values and the JSON answers with their
// result codes. Pure functions, safe for concurrent use.
//
// Answers of the newer routes are JSON objects with keys in byte order:
//   {"Message":text,"RetCode":code[,"SessionId":text,"Total":n]} and route extras.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "delivery/third_part.h"
#include "metrics/metric_value.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace api {

// Result codes of the newer routes (the forwarding's own, 110104..110109, are in
// delivery/third_part.h).
inline constexpr int64_t kRetOk = 0;
inline constexpr int64_t kRetErrorData = 110101;       // "Error data"
inline constexpr int64_t kRetInvalidFormat = 110102;   // "Invalid data Format"
inline constexpr int64_t kRetNullMetric = 110103;      // "metric or endpoint is null"
inline constexpr int64_t kRetBadEndpoint = 110110;     // line feed or "|" in Endpoint
inline constexpr int64_t kRetBadMetric = 110111;       // "metric invalid"
inline constexpr int64_t kRetBadTimestamp = 110112;    // Timestamp 0 or less
inline constexpr int64_t kRetBadTags = 110113;         // tags not in a=b form
inline constexpr int64_t kRetHeartbeatFailed = 110114; // relayed heartbeat call failed

inline constexpr char kJsonType[] = "application/json; charset=utf-8";
inline constexpr char kTextType[] = "text/plain; charset=utf-8";

// The upload request as pushed: the JSON form of a transfer request.
struct UploadRequest {
  std::string SessionId;
  std::string Ip;
  std::vector<metrics::MetricValue> MetricValues;
  std::string Token;  // the pusher's own token, forwarded as it came

  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("SessionId", s.SessionId);
    v("Ip", s.Ip);
    v("MetricValues", s.MetricValues);
    v("Token", s.Token);
  }
};

// The first JSON value of `body` (leading white space skipped); what follows it is
// not looked at. A value that never closes gives the rest of the body, so decoding
// it reports the syntax error. Empty when the body holds only white space.
std::string_view FirstJsonValue(std::string_view body);

// Whether `text` is the JSON literal null (white space around it allowed). The
// binder refuses a document that is a bare literal, but a null body decodes as an
// empty list or an empty request.
bool IsJsonNull(std::string_view text);

// Whether `text` is one syntactically valid JSON value.
bool ValidJson(std::string_view text);

// Decodes `body`, which must be exactly one JSON value, as an upload request.
absl::Status DecodeUploadRequest(std::string_view body, UploadRequest* out);

// What an /api/update body holds. Only the body's first JSON value counts (what
// follows it is ignored) and a null body is an empty list. The values are read as
// numeric values first; when the only fault is a text Value and the body is valid
// JSON, they are read again as text values.
enum class UpdateBodyError {
  kNone,
  kNotNumberOrText,  // a syntax error, or a type error other than a text Value
  kMixedTypes,       // text Values beside numeric ones (or another type error)
};
struct UpdateBody {
  UpdateBodyError error = UpdateBodyError::kNone;
  bool is_text = false;  // the values are in `texts` rather than `values`
  std::vector<metrics::MetricValue> values;
  std::vector<metrics::TextMetricValue> texts;
};
UpdateBody DecodeUpdateBody(std::string_view body);

// "^[a-z0-9]+[._]([a-z0-9]+[._])+[a-z0-9]+$": three or more runs of lower-case
// letters and digits joined by single "." or "_".
bool MetricNameValid(std::string_view metric);
// No ":", at least one "=", and the first "=" neither first nor last.
bool TagsValid(std::string_view tags);

struct Refusal {
  int64_t code;
  std::string message;
};

// The first check `value` fails, in this order: empty Metric or Endpoint; line
// feed or "|" in Endpoint; (strict) metric name; Timestamp 0 or less; (strict)
// non-empty Tags breaking the tag rule. Nothing when it passes.
std::optional<Refusal> CheckValue(const metrics::MetricValue& value, bool strict);

// The result table {"Message","RetCode"}.
delivery::ResultTable CodeTable(int64_t code, std::string message);

// Sets `status` and the table as a JSON body.
void AnswerJson(httplib::Response& res, int status, const delivery::ResultTable& table);

}  // namespace api
