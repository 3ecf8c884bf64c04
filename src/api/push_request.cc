#include "api/push_request.h"

#include <httplib.h>
#include <re2/re2.h>
#include <simdjson.h>

#include "core/json_decode.h"

namespace api {
namespace {

// The binder's error for a JSON text where a numeric Value is expected: the one
// error after which an update body is read again as text values.
constexpr std::string_view kTextValueError =
    "json: cannot unmarshal string into field Value of type float64";

bool JsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// End of the string whose opening quote is at `i`: the index after its closing
// quote, or the text's size when it never closes.
size_t StringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

}  // namespace

std::string_view FirstJsonValue(std::string_view body) {
  size_t begin = 0;
  while (begin < body.size() && JsonSpace(body[begin])) ++begin;
  if (begin == body.size()) return {};
  const char first = body[begin];
  size_t end = begin;
  if (first == '"') {
    end = StringEnd(body, begin);
  } else if (first == '[' || first == '{') {
    int depth = 0;
    end = body.size();
    for (size_t i = begin; i < body.size(); ++i) {
      const char c = body[i];
      if (c == '"') {
        i = StringEnd(body, i) - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) {
          end = i + 1;
          break;
        }
      }
    }
  } else {
    // A number or a literal: up to the next white space or structural character.
    while (end < body.size() && !JsonSpace(body[end]) &&
           std::string_view("[]{},:\"").find(body[end]) == std::string_view::npos) {
      ++end;
    }
    if (end == begin) end = begin + 1;  // a stray structural character: let the decoder refuse it
  }
  return body.substr(begin, end - begin);
}

bool IsJsonNull(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && JsonSpace(text[begin])) ++begin;
  while (end > begin && JsonSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin) == "null";
}

bool ValidJson(std::string_view text) {
  thread_local simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  return parser.parse(padded).get(root) == simdjson::SUCCESS;
}

UpdateBody DecodeUpdateBody(std::string_view raw_body) {
  const std::string_view body = FirstJsonValue(raw_body);
  UpdateBody out;
  if (IsJsonNull(body)) return out;
  absl::Status st = core::json::Decode(body, &out.values);
  if (st.ok()) return out;
  out.values.clear();
  // A syntax error anywhere in the value outranks a type error found before it.
  if (std::string(st.message()) != kTextValueError || !ValidJson(body)) {
    out.error = UpdateBodyError::kNotNumberOrText;
    return out;
  }
  if (!core::json::Decode(body, &out.texts).ok()) {
    out.texts.clear();
    out.error = UpdateBodyError::kMixedTypes;
    return out;
  }
  out.is_text = true;
  return out;
}

absl::Status DecodeUploadRequest(std::string_view body, UploadRequest* out) {
  if (IsJsonNull(body)) return absl::OkStatus();
  return core::json::Decode(body, out);
}

bool MetricNameValid(std::string_view metric) {
  static const RE2 kPattern("^[a-z0-9]+[._]([a-z0-9]+[._])+[a-z0-9]+$");
  return RE2::FullMatch(metric, kPattern);
}

bool TagsValid(std::string_view tags) {
  if (tags.find(':') != std::string_view::npos) return false;
  const size_t eq = tags.find('=');
  return eq != std::string_view::npos && eq != 0 && eq != tags.size() - 1;
}

std::optional<Refusal> CheckValue(const metrics::MetricValue& value, bool strict) {
  if (value.Metric.empty() || value.Endpoint.empty()) {
    return Refusal{kRetNullMetric, "metric or endpoint is null"};
  }
  if (value.Endpoint.find_first_of("\n|") != std::string::npos) {
    return Refusal{kRetBadEndpoint, "Endpoint contains invalid character, /n or |"};
  }
  if (strict && !MetricNameValid(value.Metric)) return Refusal{kRetBadMetric, "metric invalid"};
  if (value.Timestamp <= 0) {
    return Refusal{kRetBadTimestamp, "timestamp invalid, less than or equal zero"};
  }
  if (strict && !value.Tags.empty() && !TagsValid(value.Tags)) {
    return Refusal{kRetBadTags, "tags invalid, not in a=b format"};
  }
  return std::nullopt;
}

delivery::ResultTable CodeTable(int64_t code, std::string message) {
  return {{"Message", std::move(message)}, {"RetCode", code}};
}

void AnswerJson(httplib::Response& res, int status, const delivery::ResultTable& table) {
  res.status = status;
  res.set_content(delivery::ResultTableJson(table), kJsonType);
}

}  // namespace api
