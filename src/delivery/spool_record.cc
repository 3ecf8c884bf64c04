#include "delivery/spool_record.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>

#include "core/json_decode.h"
#include "core/json_encode.h"

namespace delivery {

const size_t kSpoolRecordPadding = simdjson::SIMDJSON_PADDING;

namespace {

// Bytes the encoder copies as they are inside a JSON string: printable ASCII
// except the quote, the backslash and the three markup characters it escapes.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  }
};
constexpr PlainTable kPlain;

bool IsPlain(std::string_view s) {
  for (unsigned char c : s) {
    if (!kPlain.plain[c]) return false;
  }
  return true;
}

// Writes the record through a raw cursor into room reserved beforehand: the
// members of a MetricValue have bounded, known sizes once their strings are
// plain (numbers take at most 32 bytes each).
class RecordWriter {
 public:
  explicit RecordWriter(char* at) : at_(at) {}

  void Key(std::string_view key) {
    *at_++ = first_ ? '{' : ',';
    first_ = false;
    *at_++ = '"';
    Raw(key);
    *at_++ = '"';
    *at_++ = ':';
  }
  void PlainString(std::string_view s) {
    *at_++ = '"';
    Raw(s);
    *at_++ = '"';
  }
  bool Double(double v) {
    thread_local std::string text;  // keeps its room from value to value
    text.clear();
    if (!core::json::AppendDouble(text, v)) return false;
    Raw(text);
    return true;
  }
  void Int(int64_t v) { at_ = std::to_chars(at_, at_ + 24, v).ptr; }
  void End() {
    if (first_) *at_++ = '{';
    *at_++ = '}';
    *at_++ = '\n';
  }
  char* at() const { return at_; }

 private:
  void Raw(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  char* at_;
  bool first_ = true;
};

}  // namespace

// A specialised writer with the rules of the agent's encoder for MetricValue
// (members in declaration order, empty ones left out); the spool tests check that
// both give the same bytes. Values with text the encoder escapes go through it.
bool AppendSpoolRecord(std::string& out, const metrics::MetricValue& value) {
  if (!IsPlain(value.Metric) || !IsPlain(value.Endpoint) || !IsPlain(value.Tags) ||
      !IsPlain(value.MetricType)) {
    const size_t start = out.size();
    if (!core::json::AppendValue(out, value)) {
      out.resize(start);
      out += '\n';
      return false;
    }
    out += '\n';
    return true;
  }
  const size_t start = out.size();
  const size_t room = value.Metric.size() + value.Endpoint.size() + value.Tags.size() +
                      value.MetricType.size() + 200;
  out.resize(start + room);
  RecordWriter w(out.data() + start);
  if (!value.Metric.empty()) {
    w.Key("Metric");
    w.PlainString(value.Metric);
  }
  if (!value.Endpoint.empty()) {
    w.Key("Endpoint");
    w.PlainString(value.Endpoint);
  }
  if (!value.Tags.empty()) {
    w.Key("Tags");
    w.PlainString(value.Tags);
  }
  if (value.Value != 0) {
    w.Key("Value");
    if (!w.Double(value.Value)) {
      out.resize(start);
      out += '\n';
      return false;
    }
  }
  if (value.Timestamp != 0) {
    w.Key("Timestamp");
    w.Int(value.Timestamp);
  }
  if (!value.MetricType.empty()) {
    w.Key("MetricType");
    w.PlainString(value.MetricType);
  }
  if (value.Frequency != 0) {
    w.Key("Frequency");
    w.Int(value.Frequency);
  }
  w.End();
  out.resize(static_cast<size_t>(w.at() - out.data()));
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
