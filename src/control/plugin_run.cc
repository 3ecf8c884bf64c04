/*
 * Runs one assigned plugin from start to finish. PluginRun checks the plugin's file list and makes
 * the plugin directory. It verifies or downloads every file through checkScript, then runs only
 * the first file under a timeout. By report type, it hands standard output to SendNumbers or
 * SendTexts, which stamp the values with the plugin's metric name and the configured ip and send
 * them. Every way out of PluginRun passes through LatencyGuard, and every failure path calls
 * updateFailedNum once, so each run records one latency and at most one failure.
 */
#include "control/plugin_run.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_split.h"
#include "control/plugin_script.h"
#include "control/plugin_stats.h"
#include "core/clock.h"
#include "core/cmd.h"
#include "core/config.h"
#include "core/file.h"
#include "core/json_decode.h"
#include "core/log.h"
#include "core/random.h"
#include "delivery/transfer_client.h"
#include "delivery/transfer_sender.h"
#include "metrics/metric_value.h"

namespace control {
namespace {

// Seconds a run may take when the plugin's ScriptTimeout is 0 or less.
constexpr int64_t kDefaultTimeout = 30;
// Output shown in a log line after a decoding error.
constexpr size_t kShownOutputLimit = 64 << 10;

// A text value as a plugin of report type 1 prints it.
using TextValue = metrics::TextMetricValue;

// Records the run's latency however the run ends.
class LatencyGuard {
 public:
  // Keeps a reference, not a copy: the name must outlive the guard, as the caller's plugin record
  // does for the whole of PluginRun.
  explicit LatencyGuard(const std::string& script_name)
      : script_name_(script_name), start_(std::chrono::steady_clock::now()) {}
  // Runs on every return from PluginRun, including the early failures, so those runs report a
  // latency too. The monotonic clock keeps wall-clock changes out of the figure.
  ~LatencyGuard() {
    const auto took = std::chrono::steady_clock::now() - start_;
    updateLatency(script_name_,
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }

 private:
  const std::string& script_name_;
  const std::chrono::steady_clock::time_point start_;
};

// A name from the heartbeat server as a log line may show it: bytes below 0x20 and
// 0x7f written as \xNN.
std::string ShownName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      // A newline (0x0a), for example, becomes the four characters \x0a, so a name from the server
      // cannot break one log line into two.
      out += core::Sprintf("\\x%02x", static_cast<int>(u));
    } else {
      out += c;
    }
  }
  return out;
}

std::string ShownOutput(const std::string& out) {
  // For a 70000-byte output, the first 65536 bytes are shown, followed by "...(70000 bytes in
  // all)".
  if (out.size() <= kShownOutputLimit) return out;
  return out.substr(0, kShownOutputLimit) +
         core::Sprintf("...(%d bytes in all)", static_cast<int64_t>(out.size()));
}

void LogDecodeError(const std::string& program, const absl::Status& st, const std::string& out) {
  ERRORF("[plugins][PluginRun] decode stdout of plugin:%s as json failed, error:%s\n%s", program,
         st, ShownOutput(out));
}

void SendNumbers(const MonitorItem& plugin, const std::string& program, const std::string& out,
                 const core::GlobalConfig& config) {
  std::vector<metrics::MetricValue> values;
  absl::Status st = core::json::Decode(out, &values);
  // The counter grows by however many elements Decode left in values, and it does so before the
  // status is checked.
  PluginProcesNum.fetch_add(static_cast<int64_t>(values.size()));
  if (!st.ok()) {
    LogDecodeError(program, st, out);
    updateFailedNum(plugin.ScriptName);
    return;
  }
  // One timestamp and one ip are read for the whole batch, so every value of a run shares them.
  const int64_t now = core::NowUnix();
  const std::string ip = config.ip.Get();
  // Of the plugin's own fields only Tags, Value and MetricType survive; the others are overwritten
  // here.
  for (metrics::MetricValue& v : values) {
    v.Metric = plugin.MetricName;
    v.Endpoint = ip;
    v.Timestamp = now;
    v.Frequency = plugin.Frequency;
  }
  // The timeout point with value 1 goes out with the values and marks a run that ended in time; a
  // killed run sends 0 instead.
  values.push_back(generatePluginTimeoutPoint(plugin, 1, now));
  delivery::TransferSender& sender = delivery::GetTransferSender();
  (void)sender.Update(values, 0);  // the transfer client logs its own failures
  // A second copy goes to the gray transfer only when a gray target is configured.
  if (!config.transfer.gray.empty()) (void)sender.UpdateGary(values);
}

void SendTexts(const MonitorItem& plugin, const std::string& program, const std::string& out,
               const core::GlobalConfig& config) {
  std::vector<TextValue> texts;
  absl::Status st = core::json::Decode(out, &texts);
  if (!st.ok()) {
    LogDecodeError(program, st, out);  // not counted as a failure
    return;
  }
  const int64_t now = core::NowUnix();
  const std::string ip = config.ip.Get();
  // Texts are converted to the transfer's string value type; report type 1 sends no timeout point.
  std::vector<delivery::StringMetricValue> values;
  values.reserve(texts.size());
  for (const TextValue& t : texts) {
    delivery::StringMetricValue& v = values.emplace_back();
    v.set_metric(plugin.MetricName);
    v.set_endpoint(ip);
    v.set_tags(t.Tags);
    v.set_value(t.Value);
    v.set_timestamp(now);
  }
  (void)delivery::StringUpdate(values);
}

}  // namespace

metrics::MetricValue generatePluginTimeoutPoint(const MonitorItem& plugin, double value,
                                                int64_t timestamp) {
  metrics::MetricValue point;
  point.Metric = "sys.host.plugin.timeout";
  // Reads the config afresh, so if the ip changes in between, this Endpoint can differ from the ip
  // that SendNumbers read.
  point.Endpoint = core::Config()->ip.Get();
  point.Tags = "plugin=" + plugin.MetricName;
  point.Value = value;
  point.Timestamp = timestamp;
  point.Frequency = plugin.Frequency;
  return point;
}

void PluginRun(const MonitorItem& plugin) {
  LatencyGuard latency(plugin.ScriptName);
  // A number below 1000 that ties together the log lines of one run; it is also handed to the
  // command runner.
  const int job_id = static_cast<int>(core::RandInt(1000));
  // A ScriptTimeout of 0 or -5, for example, gives 30 seconds.
  const int64_t timeout = plugin.ScriptTimeout > 0 ? plugin.ScriptTimeout : kDefaultTimeout;
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  // File paths are the directory followed directly by the name, so a directory
  // written without its closing "/" would put the scripts beside it: add it.
  std::string dir = config->plugin.dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // ScriptName "a.sh,lib.py" with ScriptMD5 "x,y" gives two files that are both checked, and only
  // a.sh is run. An empty ScriptName splits into one empty name, which SafeScriptName refuses
  // below.
  const std::vector<std::string> files = absl::StrSplit(plugin.ScriptName, ',');
  const std::vector<std::string> sums = absl::StrSplit(plugin.ScriptMD5, ',');

  // sums[k] is the checksum of files[k], so the two lists must pair up one to one.
  if (files.size() != sums.size()) {
    WARN("[plugins][PluginRun] number of scripts is not equal number of md5sum");
    updateFailedNum(plugin.ScriptName);
    return;
  }
  // The names come from the heartbeat server and are joined to the plugin directory:
  // one that could lead outside it is never downloaded or run.
  for (const std::string& file : files) {
    if (!SafeScriptName(file)) {
      WARNF("[plugins][PluginRun] script name \"%s\" of plugin %s refused: not a plain file name",
            ShownName(file), ShownName(plugin.ScriptName));
      updateFailedNum(plugin.ScriptName);
      return;
    }
  }
  // A directory that already exists is accepted; only a failure to check or create it ends the
  // run.
  if (absl::Status st = core::MakeDirs(dir, 0777); !st.ok()) {
    ERROR("[plugins][PluginRun] check or create plugin dir failed:", st);
    updateFailedNum(plugin.ScriptName);
    return;
  }
  // Every file is verified before anything runs, so the first file never starts with a companion
  // file missing or stale.
  for (size_t k = 0; k < files.size(); ++k) {
    if (absl::Status st = checkScript(plugin.DownloadDomainName, dir, files[k], sums[k]);
        !st.ok()) {
      WARN("[plugins][PluginRun] check script", files[k], "failed:", st);
      updateFailedNum(plugin.ScriptName);
      return;
    }
  }

  // dir ends in "/" by now, so dir "/p" and file "a.sh" give "/p/a.sh".
  const std::string program = dir + files[0];
  core::CmdLine cmd{{program}, true, kPluginStdoutLimit, kPluginStderrLimit};
  INFOF("[plugins][PluginRun] start exec plugin:%s,jobid:%d,timeout:%d", program, job_id, timeout);
  core::CmdResult result = core::CmdRunWithTimeout(cmd, std::chrono::seconds(timeout), job_id);
  // A run that times out comes back with an ok status and is handled next; this branch covers
  // failures of the run itself.
  if (!result.status.ok()) {
    ERRORF("[plugins][PluginRun] exec plugin:%s failed, error:%s,jobid:%d", program,
           result.status, job_id);
    updateFailedNum(plugin.ScriptName);
    return;
  }
  if (result.timed_out) {
    ERRORF("[plugins][PluginRun] exec plugin:%s timeout, killed,jobid:%d", program, job_id);
    // The run is counted as failed and also reported as a timeout point with value 0.
    updateFailedNum(plugin.ScriptName);
    (void)delivery::GetTransferSender().Update(
        {generatePluginTimeoutPoint(plugin, 0, core::NowUnix())}, 0);
    return;
  }
  // Stderr output is logged but does not make the run fail; err_truncated marks output cut at
  // kPluginStderrLimit.
  if (!result.err.empty()) {
    ERRORF("[plugins][PluginRun] exec plugin:%s stderr, error:%s,jobid:%d", program,
           result.err_truncated ? result.err + "...(cut)" : result.err, job_id);
  }
  const bool reads_output = plugin.ReportType == 0 || plugin.ReportType == 1;
  // Output cut at kPluginStdoutLimit would not decode as one JSON document, so it fails the run.
  // Report type 2 never reads its output and ignores the cut.
  if (reads_output && result.out_truncated) {
    ERRORF("[plugins][PluginRun] exec plugin:%s printed more than %d bytes, output dropped,"
           "jobid:%d",
           program, static_cast<int64_t>(kPluginStdoutLimit), job_id);
    updateFailedNum(plugin.ScriptName);
    return;
  }
  switch (plugin.ReportType) {
    case 0:
      SendNumbers(plugin, program, result.out, *config);
      break;
    case 1:
      SendTexts(plugin, program, result.out, *config);
      break;
    case 2:
      INFOF("[plugins][PluginRun] exec plugin:%s success,jobid:%d", program, job_id);
      break;
    default:
      // An unknown report type is logged but not counted as a failure.
      WARN("[plugins][PluginRun] plugin.ReportType illegal");
      break;
  }
}

}  // namespace control
