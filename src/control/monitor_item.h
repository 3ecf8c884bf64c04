// MonitorItem: one plugin as the heartbeat servers assign it to this host, copied
// out of the wire message so that the plugin runner works on a plain record.
#pragma once

#include <cstdint>
#include <string>

namespace control {

struct MonitorItem {
  int64_t Id = 0;                  // not used
  int64_t Frequency = 0;           // run period, s; 0 or less becomes 60 on scheduling
  std::string ScriptName;          // file names joined by ","; the first one runs
  std::string ScriptMD5;           // their MD5s (lower-case hex) joined by ","; the plugin's key
  std::string MetricName;          // the metric name of every value it reports
  int64_t ReportType = 0;          // 0 numbers, 1 texts, 2 run only
  int64_t ModifyTime = 0;          // not used
  int64_t ScriptTimeout = 0;       // run time limit, s; 0 or less means 30
  std::string DownloadDomainName;  // URL prefix the file names are appended to

  bool operator==(const MonitorItem&) const = default;
};

}  // namespace control
