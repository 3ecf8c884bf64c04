// What end-to-end tests read back from a run of the agent: the spool files of a
// directory, the values in them, the values the agent offered the transfer servers
// (from its DEBUG request lines) and those it could not spool (from its ERROR
// lines). Values are identified by metric, tags and timestamp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "metrics/metric_value.h"

namespace test {

// What identifies one sample: metric, tags and timestamp.
using ValueKey = std::tuple<std::string, std::string, int64_t>;

ValueKey KeyOf(const metrics::MetricValue& mv);
std::string Show(const ValueKey& k);
std::set<ValueKey> Keys(const std::vector<metrics::MetricValue>& values);

// The spool files of `dir` (decimal names only) with their sizes.
std::map<std::string, uintmax_t> SpoolFiles(const std::string& dir);

// One spool file read back: the records of its whole lines, the whole lines that
// do not decode, and the bytes after the last line feed (a cut record).
struct SpoolContent {
  std::vector<metrics::MetricValue> values;
  std::vector<std::string> bad_lines;
  size_t cut_tail = 0;
};
SpoolContent ReadSpoolFile(const std::string& path);

// Every complete record in the spool files of `dir`.
std::vector<metrics::MetricValue> SpoolValues(const std::string& dir);

// Every value the agent offered the transfer server in a first attempt, from its
// DEBUG lines "[grpc][Update] request to transfer: <addr>,body: <request>" in the
// log files of `log_dir` (metric, tags and timestamp filled).
std::vector<metrics::MetricValue> OfferedValues(const std::string& log_dir);

// The values of the ERROR lines "[cache][storeThroughBuff] Write data: <value> error:
// <error>" in the log text `log`: the values a failed spool write kept out of the
// spool (metric, tags and timestamp filled).
std::vector<metrics::MetricValue> UnstoredValues(const std::string& log);

// The members of `want` that `have` lacks.
std::vector<std::string> Lacking(const std::set<ValueKey>& want, const std::set<ValueKey>& have);

// The first ten of `items`, and how many there are in all.
std::string Head(const std::vector<std::string>& items);

// What a fault test counts of its traffic.
struct Tally {
  int64_t offered = 0, delivered = 0, duplicated = 0, dropped = 0;
};
// Prints "[ figures  ] <test>: offered N, delivered N, duplicated N, dropped N<note>"
// and records the four as properties of the running test.
void ReportFigures(const Tally& t, const std::string& note = "");

}  // namespace test
