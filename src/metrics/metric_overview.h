// The catalogue of built-in metric names with their Chinese display names and
// English descriptions, shown by the local HTTP API. Built once, never changed; safe
// for concurrent use.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace metrics {

// Catalogue groups (the metric types of the catalogue).
inline constexpr const char* kTypeCpu = "cpu";
inline constexpr const char* kTypeDisk = "disk";
inline constexpr const char* kTypeIo = "io";
inline constexpr const char* kTypeLoad = "load";
inline constexpr const char* kTypeNet = "net";
inline constexpr const char* kTypeMemory = "memory";
inline constexpr const char* kTypeSocket = "socket";
inline constexpr const char* kTypeProcess = "process";
inline constexpr const char* kTypeKernelLog = "kernel_log";
inline constexpr const char* kTypeSelfMonitor = "self_monitor";

// The MetricType every built-in sample carries.
inline constexpr const char* kGauge = "gauge";

// One catalogue entry. JSON form: {"Name":..,"NameCHN":..,"Annotation":..}.
struct Metric {
  std::string Name;
  std::string NameCHN;
  std::string Annotation;

  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Name", s.Name);
    v("NameCHN", s.NameCHN);
    v("Annotation", s.Annotation);
  }
};

// Group name to its entries. All ten groups are present; "net", "memory", "socket",
// "kernel_log" and "self_monitor" hold an empty list (written as null in JSON).
const std::map<std::string, std::vector<Metric>>& MetricOverview();

// The two entries of the process-count collector, which the catalogue leaves out.
const std::vector<Metric>& ProcessCountMetrics();

}  // namespace metrics
