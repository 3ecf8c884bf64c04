/*
 * Implements agent-sink's two gRPC services. TransferSink passes each Update and StringUpdate call
 * through Gate (optional delay, fail file, share of failures, token check). It then hands the
 * request to the shared ValuePrinter and fills the answer from the options. ValuePrinter either
 * writes one JSON line per value to stdout or, in summary mode, counts values under its mutex
 * while its own thread redraws the counts at most once a second. HeartbeatSink logs every call to
 * stderr, can be made to fail through a file, and reads the answers file again on each call that
 * needs it.
 */
#include "sink_service.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "control/hbs_json.h"
#include "core/file.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "metrics/metric_value.h"

namespace sink {
namespace {

void Err(const std::string& line) {
  std::string out = "agent-sink: " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// An empty path means the option is unset, so it never counts as existing; otherwise only the
// file's presence matters, not its contents.
bool Exists(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

// A value whose Value is a text, as printed.
struct StringValue {
  std::string Metric, Endpoint, Tags, Value;
  int64_t Timestamp = 0;
  static constexpr bool kOmitEmpty = true;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Metric", s.Metric);
    v("Endpoint", s.Endpoint);
    v("Tags", s.Tags);
    v("Value", s.Value);
    v("Timestamp", s.Timestamp);
  }
};

// The heartbeat answers file.
struct ItemRec {
  // The field names are the JSON keys of one MonitorItems entry in the answers file.
  int64_t Id = 0, Frequency = 0;
  std::string ScriptName, ScriptMD5, MetricName;
  int64_t ReportType = 0, ModifyTime = 0, ScriptTimeout = 0;
  std::string DownloadDomainName;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Id", s.Id);
    v("Frequency", s.Frequency);
    v("ScriptName", s.ScriptName);
    v("ScriptMD5", s.ScriptMD5);
    v("MetricName", s.MetricName);
    v("ReportType", s.ReportType);
    v("ModifyTime", s.ModifyTime);
    v("ScriptTimeout", s.ScriptTimeout);
    v("DownloadDomainName", s.DownloadDomainName);
  }
};
// The top-level object of the answers file. A key missing from the file leaves its list empty, so
// that part of the answer is empty.
struct HbsAnswers {
  std::vector<ItemRec> MonitorItems;
  std::vector<control::MonitorProcessJson> MonitorProcesses;
  std::vector<uint32_t> MonitorPorts;
  std::vector<control::KlogConfJson> KlogConfs;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("MonitorItems", s.MonitorItems);
    v("MonitorProcesses", s.MonitorProcesses);
    v("MonitorPorts", s.MonitorPorts);
    v("KlogConfs", s.KlogConfs);
  }
};

// Reads the answers file; no file configured gives empty answers.
grpc::Status ReadAnswers(const std::string& path, HbsAnswers* out) {
  if (path.empty()) return grpc::Status::OK;
  // A missing or unreadable file fails the call with INTERNAL and logs why. Nothing is cached, so
  // editing the file changes the very next answer.
  auto text = core::ToString(path);
  if (!text.ok()) {
    Err("hbs file: " + std::string(text.status().message()));
    return grpc::Status(grpc::StatusCode::INTERNAL, "hbs file unreadable");
  }
  // A decode error is logged and also sent back to the caller in the status message.
  if (absl::Status st = core::json::Decode(*text, out); !st.ok()) {
    Err("hbs file " + path + ": " + std::string(st.message()));
    return grpc::Status(grpc::StatusCode::INTERNAL, "hbs file: " + std::string(st.message()));
  }
  return grpc::Status::OK;
}

}  // namespace

ValuePrinter::ValuePrinter(bool summary) : summary_(summary) {
  // Only summary mode needs a thread; otherwise Print writes straight to stdout.
  if (summary_) thread_ = std::thread([this] { SummaryLoop(); });
}

ValuePrinter::~ValuePrinter() {
  {
    // stop_ is set under mu_ so the Await in SummaryLoop sees it on unlock and returns at once,
    // without waiting out its 1 s timeout.
    absl::MutexLock lock(&mu_);
    stop_ = true;
  }
  // joinable is false when no summary thread was started.
  if (thread_.joinable()) thread_.join();
}

template <class Request>
void ValuePrinter::Count(const Request& req) {
  absl::MutexLock lock(&mu_);
  ++requests_;
  for (const auto& mv : req.metricvalues()) ++counts_[mv.metric()];
  values_ += req.metricvalues_size();
  changed_ = true;
}

void ValuePrinter::Write(const std::string& out) {
  // The mutex keeps one request's lines together when several handlers print at once; the flush
  // makes each request show at once even when stdout is a pipe.
  absl::MutexLock lock(&mu_);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void ValuePrinter::Print(const telvanor3::TransferRequest& req) {
  if (summary_) return Count(req);
  std::string out;
  for (const auto& mv : req.metricvalues()) {
    metrics::MetricValue v{mv.metric(),    mv.endpoint(),   mv.tags(),     mv.value(),
                           mv.timestamp(), mv.metrictype(), mv.frequency()};
    // Encode gives an empty string for a value JSON cannot hold; the value is then set to 0, the
    // line is encoded again and stderr names the metric.
    std::string line = core::json::Encode(v);
    if (line.empty()) {  // NaN or infinity: JSON has no such number
      v.Value = 0;
      line = core::json::Encode(v);
      Err("value of " + mv.metric() + " is not a finite number; printed without it");
    }
    out += line;
    out += '\n';
  }
  Write(out);
}

void ValuePrinter::Print(const telvanor3::TransferStringRequest& req) {
  if (summary_) return Count(req);
  std::string out;
  for (const auto& mv : req.metricvalues()) {
    // No finite-number check here, because this value is text.
    out += core::json::Encode(
        StringValue{mv.metric(), mv.endpoint(), mv.tags(), mv.value(), mv.timestamp()});
    out += '\n';
  }
  Write(out);
}

void ValuePrinter::SummaryLoop() {
  // The lock is held throughout; AwaitWithTimeout releases it while waiting and returns when stop_
  // becomes true or after 1 s.
  absl::MutexLock lock(&mu_);
  while (!stop_) {
    mu_.AwaitWithTimeout(absl::Condition(&stop_), absl::Seconds(1));
    // After stop_ is set the body runs once more, so the final counts are printed before the
    // thread ends; while no request arrives nothing is redrawn.
    if (changed_) PrintSummaryLocked();
    changed_ = false;
  }
}

// Runs with mu_ held, so the counts cannot change mid-print. Each line is the count right-aligned
// in 10 columns, then the metric name.
void ValuePrinter::PrintSummaryLocked() {
  std::string out;
  if (::isatty(STDOUT_FILENO)) out += "\033[H\033[2J";  // redraw in place on a terminal
  out += "agent-sink: " + std::to_string(values_) + " values in " + std::to_string(requests_) +
         " requests\n";
  for (const auto& [metric, n] : counts_) {
    char count[32];
    std::snprintf(count, sizeof count, "%10lld  ", static_cast<long long>(n));
    out += count + metric + "\n";
  }
  out += "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

grpc::Status TransferSink::Gate(grpc::ServerContext* ctx, const std::string& token) {
  // The delay comes first, so refused calls are delayed too. It sleeps in 5 ms steps and ends
  // early when the client cancels, after which the checks below still run.
  if (options_.delay_ms > 0) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.delay_ms);
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (Exists(options_.fail_file)) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent-sink told to fail");
  }
  // The counter moves only for calls that reach this check while a share is set, so calls refused
  // by the fail file do not shift the pattern. fetch_add gives concurrent calls distinct numbers.
  if (options_.fail_percent > 0 && FailsCall(calls_.fetch_add(1), options_.fail_percent)) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent-sink failing its share of calls");
  }
  // The token is checked last, so a call with the wrong token may still be failed with UNAVAILABLE
  // first.
  if (!options_.token.empty() && token != options_.token) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "token mismatch");
  }
  return grpc::Status::OK;
}

template <class R>
void TransferSink::Answer(int64_t n, const std::string& session, R* resp) {
  // Total is the number of values in the request. Invalid is that same number under --invalid all,
  // and otherwise the fixed --invalid value.
  resp->set_total(n);
  resp->set_invalid(options_.invalid_all ? n : options_.invalid);
  resp->set_latency(options_.latency);
  resp->set_message("ok");
  resp->set_sessionid(session);
}

grpc::Status TransferSink::Update(grpc::ServerContext* ctx, const telvanor3::TransferRequest* req,
                                  telvanor3::TransferResponse* resp) {
  // A refused call is neither printed nor counted.
  if (grpc::Status st = Gate(ctx, req->token()); !st.ok()) return st;
  printer_.Print(*req);
  Answer(req->metricvalues_size(), req->sessionid(), resp);
  return grpc::Status::OK;
}

grpc::Status TransferSink::StringUpdate(grpc::ServerContext* ctx,
                                        const telvanor3::TransferStringRequest* req,
                                        telvanor3::TransferStringResponse* resp) {
  if (grpc::Status st = Gate(ctx, req->token()); !st.ok()) return st;
  printer_.Print(*req);
  Answer(req->metricvalues_size(), req->sessionid(), resp);
  return grpc::Status::OK;
}

grpc::Status HeartbeatSink::Gate(const char* method, const std::string& ip) {
  // Every heartbeat call is logged, including those that the fail file then turns down.
  Err(std::string(method) + " from " + (ip.empty() ? "(no ip)" : ip));
  if (Exists(options_.hbs_fail_file)) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent-sink told to fail");
  }
  return grpc::Status::OK;
}

grpc::Status HeartbeatSink::KernelLogConf(grpc::ServerContext*,
                                          const telvanor3::KernelLogConfRequest* req,
                                          telvanor3::KernelLogConfResponse* resp) {
  if (grpc::Status st = Gate("KernelLogConf", req->ip()); !st.ok()) return st;
  HbsAnswers answers;
  if (grpc::Status st = ReadAnswers(options_.hbs_file, &answers); !st.ok()) return st;
  // Each configured kernel-log entry becomes one response entry; with no --hbs-file the list stays
  // empty.
  for (const control::KlogConfJson& k : answers.KlogConfs) {
    auto* conf = resp->add_klogconfs();
    conf->set_id(k.Id);
    conf->set_name(k.Name);
    conf->set_content(k.Content);
    conf->set_modifytime(k.ModifyTime);
    conf->set_shortname(k.ShortName);
  }
  // The session id is echoed back from the request.
  resp->set_sessionid(req->sessionid());
  return grpc::Status::OK;
}

grpc::Status HeartbeatSink::HeartbeatAlive(grpc::ServerContext*,
                                           const telvanor3::HeartbeatAliveRequest* req,
                                           telvanor3::HeartbeatAliveResponse* resp) {
  if (grpc::Status st = Gate("HeartbeatAlive", req->ip()); !st.ok()) return st;
  // Echoes ip, count and timestamp; this call never reads the answers file.
  resp->set_ip(req->ip());
  resp->set_count(req->count());
  resp->set_timestamp(req->timestamp());
  return grpc::Status::OK;
}

grpc::Status HeartbeatSink::MonitorItems(grpc::ServerContext*,
                                         const telvanor3::MonitorItemsRequest* req,
                                         telvanor3::MonitorItemsResponse* resp) {
  if (grpc::Status st = Gate("MonitorItems", req->ip()); !st.ok()) return st;
  HbsAnswers answers;
  if (grpc::Status st = ReadAnswers(options_.hbs_file, &answers); !st.ok()) return st;
  for (const ItemRec& i : answers.MonitorItems) {
    auto* item = resp->add_monitoritems();
    item->set_id(i.Id);
    item->set_frequency(i.Frequency);
    item->set_scriptname(i.ScriptName);
    item->set_scriptmd5(i.ScriptMD5);
    item->set_metricname(i.MetricName);
    item->set_reporttype(i.ReportType);
    item->set_modifytime(i.ModifyTime);
    item->set_scripttimeout(i.ScriptTimeout);
    item->set_downloaddomainname(i.DownloadDomainName);
  }
  for (const control::MonitorProcessJson& p : answers.MonitorProcesses) {
    auto* proc = resp->add_monitorprocesses();
    proc->set_processname(p.ProcessName);
    proc->set_processtype(p.ProcessType);
  }
  // Ports are copied in file order after the items and processes.
  for (uint32_t port : answers.MonitorPorts) resp->add_monitorports(port);
  resp->set_sessionid(req->sessionid());
  return grpc::Status::OK;
}

grpc::Status HeartbeatSink::ReportVersion(grpc::ServerContext*,
                                          const telvanor3::ReportVersionRequest* req,
                                          telvanor3::ReportVersionResponse* resp) {
  if (grpc::Status st = Gate("ReportVersion", req->ip()); !st.ok()) return st;
  // The version is only logged; nothing is stored.
  Err("version " + req->version() + " reported by " + req->ip());
  resp->set_sessionid(req->sessionid());
  return grpc::Status::OK;
}

}  // namespace sink
