/*
 * Reads back what a run of the agent left behind and compares values by identity. Spool files are
 * listed by decimal name and split into decoded records, lines that do not decode, and a cut tail.
 * Log lines are scanned for transfer requests and for failed spool writes; their protobuf text is
 * parsed and reduced to metric, tags and timestamp. Keys, Lacking and Head turn these values into
 * key sets and short lists of what is missing, and ReportFigures prints a fault test's counts and
 * records them on the running test.
 */
#include "support/spool_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/file.h"
#include "core/json_decode.h"
#include "google/protobuf/text_format.h"
#include "telvanor3.pb.h"

namespace test {

namespace {

// The identifying members of a value as the agent's log lines print it.
metrics::MetricValue FromWire(const telvanor3::TransferRequest::MetricValue& v) {
  metrics::MetricValue mv;
  mv.Metric = v.metric();
  mv.Tags = v.tags();
  mv.Timestamp = v.timestamp();
  return mv;
}

}  // namespace

ValueKey KeyOf(const metrics::MetricValue& mv) { return {mv.Metric, mv.Tags, mv.Timestamp}; }

std::string Show(const ValueKey& k) {
  // For example, the key ("cpu", "host=a", 17) prints as cpu{host=a}@17.
  return std::get<0>(k) + "{" + std::get<1>(k) + "}@" + std::to_string(std::get<2>(k));
}

std::set<ValueKey> Keys(const std::vector<metrics::MetricValue>& values) {
  std::set<ValueKey> out;
  // Because the result is a set, repeated samples collapse into one key.
  for (const auto& v : values) out.insert(KeyOf(v));
  return out;
}

std::map<std::string, uintmax_t> SpoolFiles(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename();
    // Only names made entirely of digits count, e.g. "42" but not "42.tmp" or an empty name. The
    // map orders them as strings, so "10" comes before "9".
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      out[name] = e.file_size(ec);
    }
  }
  return out;
}

SpoolContent ReadSpoolFile(const std::string& path) {
  SpoolContent out;
  std::string text = core::ToString(path).value_or("");
  // Everything up to and including the last line feed counts as whole. For "a\nb\nc", whole is 4
  // and cut_tail is 1; text with no line feed is all tail.
  const size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  out.cut_tail = text.size() - whole;
  text.resize(whole);
  core::ForEachLine(text, [&](std::string_view line) {
    metrics::MetricValue mv;
    // Empty lines and lines that fail to decode both go to bad_lines, cut to 200 characters.
    if (!line.empty() && core::json::Decode(line, &mv).ok()) {
      out.values.push_back(std::move(mv));
    } else {
      out.bad_lines.emplace_back(line.substr(0, 200));
    }
    return true;
  });
  return out;
}

std::vector<metrics::MetricValue> SpoolValues(const std::string& dir) {
  std::vector<metrics::MetricValue> out;
  // Files come in the name order of SpoolFiles, so the values of file "10" come before those of
  // "9".
  for (const auto& [name, size] : SpoolFiles(dir)) {
    // A batch may be half written: only lines ended by a line feed count.
    SpoolContent c = ReadSpoolFile(dir + "/" + name);
    out.insert(out.end(), c.values.begin(), c.values.end());
  }
  return out;
}

std::vector<metrics::MetricValue> OfferedValues(const std::string& log_dir) {
  std::vector<metrics::MetricValue> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(log_dir, ec)) return out;
  const std::string marker = "[grpc][Update] request to transfer: ";
  for (const auto& e : std::filesystem::directory_iterator(log_dir, ec)) {
    // fatal.log is skipped; every other entry of the directory is read as a log.
    if (e.path().filename() == "fatal.log") continue;
    core::ForEachLine(core::ToString(e.path()).value_or(""), [&](std::string_view line) {
      size_t at = line.find(marker);
      if (at == std::string_view::npos) return true;
      size_t body = line.find(",body: ", at);
      if (body == std::string_view::npos) return true;
      telvanor3::TransferRequest request;
      // Seven is the length of ",body: ", so the text starts at the request itself.
      std::string text(line.substr(body + 7));
      if (!google::protobuf::TextFormat::ParseFromString(text, &request)) {
        // A line that does not parse fails the test, but the scan goes on.
        ADD_FAILURE() << "request line does not parse: " << line.substr(0, 200);
        return true;
      }
      for (const auto& v : request.metricvalues()) out.push_back(FromWire(v));
      return true;
    });
  }
  return out;
}

std::vector<metrics::MetricValue> UnstoredValues(const std::string& log) {
  std::vector<metrics::MetricValue> out;
  const std::string marker = "[cache][storeThroughBuff] Write data: ";
  core::ForEachLine(log, [&](std::string_view line) {
    size_t at = line.find(marker);
    if (at == std::string_view::npos) return true;
    // The value ends at the last " error: " on the line. If that match lies before the marker, the
    // line has no error part after the value and is skipped.
    size_t end = line.rfind(" error: ");
    if (end == std::string_view::npos || end < at) return true;
    telvanor3::TransferRequest::MetricValue pb;
    const std::string text(line.substr(at + marker.size(), end - at - marker.size()));
    if (!google::protobuf::TextFormat::ParseFromString(text, &pb)) {
      ADD_FAILURE() << "value of an ERROR line does not parse: " << text;
      return true;
    }
    out.push_back(FromWire(pb));
    return true;
  });
  return out;
}

std::vector<std::string> Lacking(const std::set<ValueKey>& want, const std::set<ValueKey>& have) {
  std::vector<std::string> out;
  for (const ValueKey& k : want) {
    if (!have.count(k)) out.push_back(Show(k));
  }
  return out;
}

std::string Head(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < 10; ++i) out += items[i] + " ";
  // Twelve items give the first ten, each followed by a space, then "... (12 in all)".
  if (items.size() > 10) out += "... (" + std::to_string(items.size()) + " in all)";
  return out;
}

void ReportFigures(const Tally& t, const std::string& note) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Printed to stdout; the RecordProperty calls add the same four numbers to gtest's report for
  // the running test.
  std::printf("[ figures  ] %s: offered %lld, delivered %lld, duplicated %lld, dropped %lld%s\n",
              name.c_str(), static_cast<long long>(t.offered),
              static_cast<long long>(t.delivered), static_cast<long long>(t.duplicated),
              static_cast<long long>(t.dropped), note.c_str());
  ::testing::Test::RecordProperty("offered", std::to_string(t.offered));
  ::testing::Test::RecordProperty("delivered", std::to_string(t.delivered));
  ::testing::Test::RecordProperty("duplicated", std::to_string(t.duplicated));
  ::testing::Test::RecordProperty("dropped", std::to_string(t.dropped));
}

}  // namespace test
