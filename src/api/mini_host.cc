/*
 * Handlers for the bare-metal listener's five routes, which AddMiniHostRoutes registers in the
 * kBareMetal route table. The upload, heartbeat and process handlers first decode the body and
 * answer 400 with kRetInvalidFormat if that fails. They then relay to the monitoring servers under
 * an address built from the configured ip, and answer in JSON: either a CodeTable result through
 * AnswerJson or an encoded answer record. Upload4MiniHost checks every value before anything is
 * forwarded and stops at the first refusal. ThirdPartFailedNum counts only its timestamp refusals
 * and its failed forwards. The handlers keep no state of their own; the configured ip is read
 * again on each request.
 */
#include "api/mini_host.h"

#include <httplib.h>

#include <string>
#include <vector>

#include "api/push_counters.h"
#include "api/push_request.h"
#include "api/route_table.h"
#include "control/hbs_client.h"
#include "control/hbs_json.h"
#include "core/config.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "core/log.h"
#include "delivery/session_id.h"
#include "delivery/third_part.h"
#include "delivery/transfer_client.h"
#include "delivery/transfer_format.h"
#include "telvanor3.pb.h"

namespace api {
namespace {

// Request shapes: only their decoding matters (the relayed calls use the
// agent's own address, not the body's).
struct AgentHeartbeatBody {
  std::string Ip;
  std::string SessionId;
  std::string AgentVersion;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    // The keys given to v are the JSON field names, so they must match the mini host's body
    // exactly, case included.
    v("Ip", s.Ip);
    v("SessionId", s.SessionId);
    v("AgentVersion", s.AgentVersion);
  }
};

// Answer records, written with the agent's JSON encoder.
struct ProcessAnswer {
  std::string Message = "ok";
  std::vector<uint32_t> Port;                        // null when none
  std::vector<control::MonitorProcessJson> Process;  // null when none
  int64_t RetCode = kRetOk;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Message", s.Message);
    v("Port", s.Port);
    v("Process", s.Process);
    v("RetCode", s.RetCode);
  }
};

struct KlogDataSet {
  std::vector<control::KlogConfJson> KlogConfs;
  std::string SessionId;
  static constexpr bool kOmitEmpty = true;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("KlogConfs", s.KlogConfs);
    v("SessionId", s.SessionId);
  }
};

struct KlogAnswer {
  KlogDataSet DataSet;
  std::string Message = "ok";
  int64_t RetCode = kRetOk;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("DataSet", s.DataSet);
    v("Message", s.Message);
    v("RetCode", s.RetCode);
  }
};

// A value as the wire message's one-line text form.
std::string ValueText(const metrics::MetricValue& value) {
  // Wraps the value in a one-item TransferRequest, so the logged text comes from the same
  // FillMetricValues conversion used for forwarding, then reads that single entry.
  telvanor3::TransferRequest one;
  delivery::FillMetricValues({value}, &one);
  return delivery::MessageText(one.metricvalues(0));
}

// A request body as one JSON value; a null body leaves `out` empty.
template <typename T>
absl::Status DecodeBody(std::string_view body, T* out) {
  // When IsJsonNull accepts the body, decoding is skipped and *out keeps its default values; that
  // is how a null heartbeat body gives a Count of 0.
  return IsJsonNull(body) ? absl::OkStatus() : core::json::Decode(body, out);
}

// Read on every call rather than cached once.
std::string OwnIp() { return core::Config()->ip.Get(); }

void AnswerRefusal(httplib::Response& res, int64_t code, std::string message) {
  // Every refusal on these routes is HTTP 400; only the code and message in the table vary.
  AnswerJson(res, 400, CodeTable(code, std::move(message)));
}

}  // namespace

absl::StatusOr<int64_t> DecodeMiniHeartbeat(std::string_view body) {
  control::HeartbeatRequestJson request;
  if (absl::Status st = DecodeBody(body, &request); !st.ok()) return st;
  return request.Count;
}

absl::Status DecodeMiniProcessRequest(std::string_view body) {
  AgentHeartbeatBody request;
  return DecodeBody(body, &request);
}

void HostIp(const httplib::Request&, httplib::Response& res) {
  std::string body;
  core::json::AppendString(body, OwnIp());
  res.status = 200;
  res.set_content(body, kJsonType);
}

void Upload4MiniHost(const httplib::Request& req, httplib::Response& res) {
  // The server has read the whole body before the handler runs, so the "Error
  // data" answer for an unreadable body has no cause here.
  UploadRequest request;
  if (absl::Status st = DecodeUploadRequest(req.body, &request); !st.ok()) {
    ERRORF("[http][Upload4MiniHost] Invalid data Format: %v", st.message());
    return AnswerRefusal(res, kRetInvalidFormat, "Invalid data Format");
  }
  // Counted before any value is checked, so Total in every answer is the number of values sent,
  // not the number accepted.
  const auto total = static_cast<int64_t>(request.MetricValues.size());
  // Copied before the session id may be replaced by a generated one, so all three answers echo
  // exactly what the client sent, even an empty id.
  const std::string received_session = request.SessionId;
  request.Ip = OwnIp() + "-minihost";
  for (const metrics::MetricValue& value : request.MetricValues) {
    // The first refused value ends the handler, so nothing from the batch is forwarded, even
    // values that would have passed.
    if (std::optional<Refusal> refusal = CheckValue(value, /*strict=*/false)) {
      ERRORF("[http][Upload4MiniHost]%s, check data failed, %v, data: %v", request.SessionId,
             "<nil>", ValueText(value));
      // Only the timestamp refusal counts as a failed upload on this route.
      if (refusal->code == kRetBadTimestamp) ThirdPartFailedNum.fetch_add(1);
      // The answer carries the refusal's own code and message, plus Total and the received
      // SessionId.
      delivery::ResultTable table = CodeTable(refusal->code, std::move(refusal->message));
      table["Total"] = total;
      table["SessionId"] = received_session;
      return AnswerJson(res, 400, table);
    }
  }

  telvanor3::TransferRequest forward;
  // The session id is made here rather than by the forwarding, so that the
  // failure line can name the id the servers saw.
  forward.set_sessionid(request.SessionId.empty() ? delivery::NewSessionId() : request.SessionId);
  forward.set_ip(request.Ip);
  forward.set_token(request.Token);
  delivery::FillMetricValues(request.MetricValues, &forward);
  // Copied before forward is moved into ThirdPartUpload, because forward must not be read after
  // the move.
  const std::string session = forward.sessionid();
  // Runs in this worker thread and the answer waits for it; on failure, the outcome's table is
  // what the client gets back.
  delivery::UploadOutcome outcome = delivery::ThirdPartUpload(std::move(forward), 0);
  if (!outcome.status.ok()) {
    ThirdPartFailedNum.fetch_add(1);
    ERRORF("[Upload4MiniHost]%s, %s ThirdPartUpload failed, err: %s", session, request.Ip,
           outcome.status.message());
    // The answer shows the session id as it was received.
    outcome.table["SessionId"] = received_session;
    return AnswerJson(res, 400, outcome.table);
  }
  // Success answers 200 with Total and the received SessionId, the same fields a refusal carries.
  delivery::ResultTable table = CodeTable(kRetOk, "ok");
  table["Total"] = total;
  table["SessionId"] = received_session;
  AnswerJson(res, 200, table);
}

void Heartbeat4MiniHost(const httplib::Request& req, httplib::Response& res) {
  // A decode failure answers without contacting the servers.
  absl::StatusOr<int64_t> count = DecodeMiniHeartbeat(req.body);
  if (!count.ok()) {
    ERRORF("[http][Heartbeat4MiniHost] Invalid data Format: %v", count.status().message());
    return AnswerRefusal(res, kRetInvalidFormat, "Invalid data Format");
  }
  telvanor3::HeartbeatAliveResponse response;
  // The heartbeat is relayed for <ip>-mini, not the -minihost suffix that uploads use; Count is
  // passed through unchanged.
  if (absl::Status st = control::MineHeartbeatAlive(*count, OwnIp() + "-mini", &response);
      !st.ok()) {
    ERRORF("[http][Heartbeat4MiniHost] Send heartbeat info failed, err: %v", st.message());
    return AnswerRefusal(res, kRetHeartbeatFailed, "Invalid data Format");
  }
  AnswerJson(res, 200, CodeTable(kRetOk, "ok"));
}

void ProcessCollectTask4MiniHost(const httplib::Request& req, httplib::Response& res) {
  if (absl::Status st = DecodeMiniProcessRequest(req.body); !st.ok()) {
    ERRORF("[http][ProcessCollectTask4MiniHost] Invalid data Format: %v", st.message());
    return AnswerRefusal(res, kRetInvalidFormat, "Invalid data Format");
  }
  telvanor3::MonitorItemsResponse response;
  // The body was only checked to be decodable; the watch list is always fetched for <ip>-mini,
  // whatever the body held.
  if (absl::Status st = control::MinePlugins(OwnIp() + "-mini", &response); !st.ok()) {
    ERRORF("[http][ProcessCollectTask4MiniHost] Send heartbeat info failed, err: %v",
           st.message());
    return AnswerRefusal(res, kRetHeartbeatFailed, "Invalid data Format");
  }
  ProcessAnswer answer;
  // Ports are copied in the order the servers sent them; an empty list stays an empty vector.
  answer.Port.assign(response.monitorports().begin(), response.monitorports().end());
  for (const telvanor3::MonitorProcess& p : response.monitorprocesses()) {
    // Each monitored process becomes a name and type pair, kept in the servers' order.
    answer.Process.push_back({p.processname(), p.processtype()});
  }
  res.status = 200;
  res.set_content(core::json::Encode(answer), kJsonType);
}

void KLogConfMiniHost(const httplib::Request&, httplib::Response& res) {
  telvanor3::KernelLogConfResponse response;
  // Unlike the other relays, this one uses the fixed name minihost, and a failure answers
  // kRetErrorData.
  if (absl::Status st = control::MineKernelLogKeywords("minihost", &response); !st.ok()) {
    ERRORF("[http][KLogConfMiniHost] get raw data error: %v", st.message());
    return AnswerRefusal(res, kRetErrorData, "Error data");
  }
  KlogAnswer answer;
  // The session id in the answer is the one the servers returned, not one from the request.
  answer.DataSet.SessionId = response.sessionid();
  for (const telvanor3::KernelLogConfResponse::KlogConf& k : response.klogconfs()) {
    answer.DataSet.KlogConfs.push_back(
        {k.id(), k.name(), k.content(), k.modifytime(), k.shortname()});
  }
  res.status = 200;
  res.set_content(core::json::Encode(answer), kJsonType);
}

void AddMiniHostRoutes() {
  // Routes are added only to the bare-metal engine, so the main and loopback listeners never serve
  // these paths.
  AddRoute(Engine::kBareMetal, {"GET", "/host", HostIp});
  AddRoute(Engine::kBareMetal, {"POST", "/upload", Upload4MiniHost});
  AddRoute(Engine::kBareMetal, {"POST", "/heartbeat", Heartbeat4MiniHost});
  AddRoute(Engine::kBareMetal, {"POST", "/process", ProcessCollectTask4MiniHost});
  AddRoute(Engine::kBareMetal, {"POST", "/klog", KLogConfMiniHost});
}

}  // namespace api
