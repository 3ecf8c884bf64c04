// MetricValue: one sample as it travels from a collector (or a plugin, or a push)
// through the receive queue, the spool and the transfer client.
//
// JSON form: {"Metric":..,"Endpoint":..,"Tags":..,"Value":..,"Timestamp":..,
// "MetricType":..,"Frequency":..}, empty members left out, keys matched without
// regard to case when read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace metrics {

struct MetricValue {
  std::string Metric;      // e.g. "sys.host.cpu.usage"
  std::string Endpoint;    // the host's address; set by the group loop
  std::string Tags;        // "k=v,k2=v2"; empty when there are none
  double Value = 0;
  int64_t Timestamp = 0;   // Unix seconds; set by the group loop
  std::string MetricType;  // "gauge" for every built-in metric
  int64_t Frequency = 0;   // seconds; set by the group loop

  static constexpr bool kOmitEmpty = true;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Metric", s.Metric);
    v("Endpoint", s.Endpoint);
    v("Tags", s.Tags);
    v("Value", s.Value);
    v("Timestamp", s.Timestamp);
    v("MetricType", s.MetricType);
    v("Frequency", s.Frequency);
  }

  bool operator==(const MetricValue&) const = default;
};

// A value whose Value is a text, as plugins print it and programs push it. It has
// no type and no frequency. JSON form: {"Metric","Endpoint","Tags","Value",
// "Timestamp"}, every key written.
struct TextMetricValue {
  std::string Metric;
  std::string Endpoint;
  std::string Tags;
  std::string Value;
  int64_t Timestamp = 0;

  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Metric", s.Metric);
    v("Endpoint", s.Endpoint);
    v("Tags", s.Tags);
    v("Value", s.Value);
    v("Timestamp", s.Timestamp);
  }
};

// `value` rounded to one decimal (correctly rounded from the exact binary value,
// an exact tie to the even digit; NaN and infinities unchanged).
double RoundOneDecimal(double value);

// A sample with Metric, MetricType, Tags (the list joined with ",") and the value
// rounded by RoundOneDecimal; Endpoint, Timestamp and Frequency are left for the
// group loop.
MetricValue NewMetricValue(std::string metric, std::string metric_type,
                           const std::vector<std::string>& tags, double value);

}  // namespace metrics
