#include "delivery/spool_record.h"

#include <simdjson.h>

#include "core/json_decode.h"
#include "core/json_encode.h"

namespace delivery {

const size_t kSpoolRecordPadding = simdjson::SIMDJSON_PADDING;

bool AppendSpoolRecord(std::string& out, const metrics::MetricValue& value) {
  const size_t start = out.size();
  if (!core::json::AppendValue(out, value)) {
    out.resize(start);
    out += '\n';
    return false;
  }
  out += '\n';
  return true;
}

namespace {

namespace ondemand = simdjson::ondemand;

enum Member { kMetric, kEndpoint, kTags, kValue, kTimestamp, kMetricType, kFrequency, kNone };

bool FoldEquals(std::string_view key, std::string_view name) {
  return key == name || core::json::EqualFold(key, name);
}

Member MemberOf(std::string_view key) {
  switch (key.size()) {
    case 4:
      return FoldEquals(key, "Tags") ? kTags : kNone;
    case 5:
      return FoldEquals(key, "Value") ? kValue : kNone;
    case 6:
      return FoldEquals(key, "Metric") ? kMetric : kNone;
    case 8:
      return FoldEquals(key, "Endpoint") ? kEndpoint : kNone;
    case 9:
      if (FoldEquals(key, "Timestamp")) return kTimestamp;
      return FoldEquals(key, "Frequency") ? kFrequency : kNone;
    case 10:
      return FoldEquals(key, "MetricType") ? kMetricType : kNone;
    default:
      return kNone;
  }
}

bool ReadString(ondemand::value& v, std::string* out) {
  ondemand::json_type t;
  if (v.type().get(t)) return false;
  if (t == ondemand::json_type::null) return true;
  if (t != ondemand::json_type::string) return false;
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out->assign(s);
  return true;
}

bool ReadDouble(ondemand::value& v, double* out) {
  ondemand::json_type t;
  if (v.type().get(t)) return false;
  if (t == ondemand::json_type::null) return true;
  if (t != ondemand::json_type::number) return false;
  return !v.get_double().get(*out);
}

bool ReadInt(ondemand::value& v, int64_t* out) {
  ondemand::json_type t;
  if (v.type().get(t)) return false;
  if (t == ondemand::json_type::null) return true;
  if (t != ondemand::json_type::number) return false;
  // A fraction or exponent is refused by the binder; leave those to it.
  if (v.raw_json_token().find_first_of(".eE") != std::string_view::npos) return false;
  return !v.get_int64().get(*out);
}

// The specialised reader: true when it decoded the record; false leaves the
// record to the binder (errors, unusual forms).
bool FastDecode(std::string_view line, size_t capacity, metrics::MetricValue* out) {
  thread_local ondemand::parser parser;
  ondemand::document doc;
  if (parser.iterate(line.data(), line.size(), capacity).get(doc)) return false;
  ondemand::object obj;
  if (doc.get_object().get(obj)) return false;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    Member m = MemberOf(key);
    if (m == kNone) continue;  // the iterator skips the value
    ondemand::value v;
    if (field.value().get(v)) return false;
    bool ok = false;
    switch (m) {
      case kMetric:
        ok = ReadString(v, &out->Metric);
        break;
      case kEndpoint:
        ok = ReadString(v, &out->Endpoint);
        break;
      case kTags:
        ok = ReadString(v, &out->Tags);
        break;
      case kMetricType:
        ok = ReadString(v, &out->MetricType);
        break;
      case kValue:
        ok = ReadDouble(v, &out->Value);
        break;
      case kTimestamp:
        ok = ReadInt(v, &out->Timestamp);
        break;
      case kFrequency:
        ok = ReadInt(v, &out->Frequency);
        break;
      case kNone:
        break;
    }
    if (!ok) return false;
  }
  // current_location fails only when the whole input has been consumed.
  return doc.current_location().error() != simdjson::SUCCESS;
}

}  // namespace

absl::Status DecodeSpoolRecord(std::string_view line, size_t capacity, metrics::MetricValue* out) {
  if (capacity >= line.size() + kSpoolRecordPadding && FastDecode(line, capacity, out)) {
    return absl::OkStatus();
  }
  metrics::MetricValue slow;
  absl::Status st = core::json::Decode(line, &slow);
  *out = st.ok() ? std::move(slow) : metrics::MetricValue{};
  return st;
}

absl::Status DecodeSpoolRecord(std::string_view line, metrics::MetricValue* out) {
  simdjson::padded_string padded(line);
  return DecodeSpoolRecord(std::string_view(padded.data(), padded.size()),
                           padded.size() + kSpoolRecordPadding, out);
}

}  // namespace delivery
