/*
 * Each HeartBeater call follows the same path. It reads the deadline, borrows a pooled connection
 * through HbsCall::Open and fills a request with the given ip and a new session id. It then logs
 * the request, runs the stub method through Invoke, and logs the answer or the error. HbsCall ties
 * the borrowed connection to its own lifetime. The two response records exist only to log answers
 * as JSON. HbsCreateGrpcConnections is shared by every call and is copied into a gauge whenever a
 * new connection is dialled.
 */
#include "control/hbs_client.h"

#include <grpcpp/grpcpp.h>

#include <utility>
#include <vector>

#include "control/hbs_json.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/json_encode.h"
#include "core/klog_conf.h"
#include "core/log.h"
#include "delivery/conn_gauges.h"
#include "delivery/grpc_channel.h"
#include "delivery/grpc_pool.h"
#include "delivery/hbs_conn.h"
#include "delivery/session_id.h"
#include "delivery/transfer_format.h"
#include "telvanor3.grpc.pb.h"
#include "telvanor3.pb.h"

namespace control {
namespace {

// The responses logged as JSON: every key present.
struct agentAliveResponse {
  std::string Ip;
  int64_t Count = 0;
  int64_t TimeStamp = 0;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Ip", s.Ip);
    v("Count", s.Count);
    v("TimeStamp", s.TimeStamp);
  }
};

struct klogResponse {
  std::vector<core::KlogConf> Items;
  std::string SessionId;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("Items", s.Items);
    v("SessionId", s.SessionId);
  }
};

// One borrowed heartbeat connection. It goes back to the pool (or is closed when
// broken) when the object goes out of scope, so every way out of a call hands it
// back.
class HbsCall {
 public:
  // Takes the connection for operation `op`; a new one is counted. The pool's error
  // is logged with the operation's connect line and returned unchanged. The pool
  // gives only its error at this point, so it fills both places of the line.
  static absl::StatusOr<HbsCall> Open(const char* op) {
    absl::StatusOr<delivery::TakenConn> taken = delivery::GetOneHbsConn(delivery::HbsGrpcCache());
    if (!taken.ok()) {
      ERRORF("[grpc][%s] connect to hbs failed, add:%s, error:%s\n", op, taken.status(),
             taken.status());
      return taken.status();
    }
    return HbsCall(std::move(*taken));
  }

  // Only move construction is allowed, which is what returning the call inside a StatusOr from
  // Open needs.
  HbsCall(HbsCall&&) = default;
  HbsCall& operator=(HbsCall&&) = delete;
  ~HbsCall() { conn_.Close(); }

  const std::string& addr() const { return conn_.addr; }

  // Runs `rpc(stub, ctx)` under the deadline of `timeout_seconds` (0 or less: the
  // deadline has passed and no call is made).
  template <class Rpc>
  absl::Status Invoke(int64_t timeout_seconds, Rpc rpc) {
    grpc::ClientContext ctx;
    // When SetCallDeadline refuses the timeout (e.g. heartbeat.timeout = 0), the caller gets an
    // expired-deadline status and the server is never contacted.
    if (!delivery::SetCallDeadline(&ctx, timeout_seconds)) {
      return delivery::FromGrpcStatus(delivery::ExpiredDeadline());
    }
    // The stub is built per call over the borrowed channel and dropped when Invoke returns; the
    // rpc lambda gets it by reference.
    telvanor3::HeartBeater::Stub stub(conn_.C);
    return delivery::FromGrpcStatus(rpc(stub, &ctx));
  }

 private:
  explicit HbsCall(delivery::TakenConn taken) : conn_(std::move(taken.conn)) {
    // The deadline is set by Invoke; counting comes first so that a call that
    // fails still shows the connection it dialled.
    if (taken.is_new) {
      // fetch_add returns the previous value, so adding 1 gives the total including this
      // connection. For example, 4 before gives 5 on the gauge.
      const int64_t created = HbsCreateGrpcConnections.fetch_add(1) + 1;
      delivery::HbsConnCreateNums().Set({delivery::kHbsCreateLabel}, static_cast<double>(created));
    }
  }

  delivery::GrpcConn conn_;
};

// Each call reads this before taking a connection, so a changed heartbeat.timeout applies from the
// next call on.
int64_t HbsTimeout() { return core::Config()->heartbeat.timeout; }

}  // namespace

absl::Status MinePlugins(const std::string& ip, telvanor3::MonitorItemsResponse* response) {
  const int64_t timeout = HbsTimeout();
  absl::StatusOr<HbsCall> call = HbsCall::Open("MinePlugins");
  if (!call.ok()) return call.status();
  telvanor3::MonitorItemsRequest request;
  request.set_ip(ip);
  // Each request gets its own session id, including repeated calls with the same ip.
  request.set_sessionid(delivery::NewSessionId());
  DEBUGF("[grpc][MinePlugins] request to hbs %s,body: %s", call->addr(),
         delivery::MessageText(request));
  absl::Status st = call->Invoke(timeout, [&](auto& stub, grpc::ClientContext* ctx) {
    return stub.MonitorItems(ctx, request, response);
  });
  if (!st.ok()) {
    ERRORF("[grpc][MinePlugins] sync my plugins from hbs %s failed: %s", call->addr(), st);
    return st;
  }
  INFOF("[grpc][MinePlugins] response from hbs %s,body: %s", call->addr(),
        delivery::MessageText(*response));
  return absl::OkStatus();
}

absl::Status MineHeartbeatAlive(int64_t count, const std::string& ip,
                                telvanor3::HeartbeatAliveResponse* response) {
  const int64_t timeout = HbsTimeout();
  absl::StatusOr<HbsCall> call = HbsCall::Open("MineHeartbeatAlive");
  if (!call.ok()) return call.status();
  telvanor3::HeartbeatAliveRequest request;
  request.set_ip(ip);
  request.set_sessionid(delivery::NewSessionId());
  request.set_timestamp(core::NowUnix());
  request.set_count(count);
  // The request is copied into HeartbeatRequestJson only for the log line. Its omit-empty encoding
  // drops any field that is zero or empty.
  DEBUGF("[grpc][MineHeartbeatAlive] request to hbs %s,body: %s", call->addr(),
         core::json::Encode(HeartbeatRequestJson{request.ip(), request.sessionid(),
                                             request.timestamp(), request.count()}));
  absl::Status st = call->Invoke(timeout, [&](auto& stub, grpc::ClientContext* ctx) {
    return stub.HeartbeatAlive(ctx, request, response);
  });
  if (!st.ok()) {
    ERRORF("[grpc][MineHeartbeatAlive]get response from hbs %s failed: %s", call->addr(), st);
    return st;
  }
  INFOF("[grpc][MineHeartbeatAlive] response from hbs %s,body: %s", call->addr(),
        core::json::Encode(
            agentAliveResponse{response->ip(), response->count(), response->timestamp()}));
  return absl::OkStatus();
}

absl::Status MineKernelLogKeywords(const std::string& ip,
                                   telvanor3::KernelLogConfResponse* response) {
  const int64_t timeout = HbsTimeout();
  absl::StatusOr<HbsCall> call = HbsCall::Open("MineKernelLogKeywords");
  if (!call.ok()) return call.status();
  telvanor3::KernelLogConfRequest request;
  request.set_ip(ip);
  request.set_sessionid(delivery::NewSessionId());
  request.set_timestamp(core::NowUnix());
  DEBUGF("[grpc][MineKernelLogKeywords] request to hbs %s,body: %s", call->addr(),
         core::json::Encode(
             HeartbeatRequestJson{request.ip(), request.sessionid(), request.timestamp()}));
  absl::Status st = call->Invoke(timeout, [&](auto& stub, grpc::ClientContext* ctx) {
    return stub.KernelLogConf(ctx, request, response);
  });
  if (!st.ok()) {
    ERRORF("[grpc][MineKernelLogKeywords] get response from hbs %s failed: %s", call->addr(), st);
    return st;
  }
  // The rules are copied into a loggable record only when INFO is enabled, so the copy and the
  // encoding are skipped otherwise.
  if (core::GetLogger().Enabled(core::Level::kInfo)) {
    klogResponse shown;
    shown.SessionId = response->sessionid();
    for (const auto& rule : response->klogconfs()) {
      shown.Items.push_back({rule.id(), rule.name(), rule.content(), rule.shortname()});
    }
    INFOF("[grpc][MineKernelLogKeywords] response from hbs %s,body: %s", call->addr(),
          core::json::Encode(shown));
  }
  return absl::OkStatus();
}

absl::Status ReportVersion(const std::string& ip, const std::string& version) {
  const int64_t timeout = HbsTimeout();
  absl::StatusOr<HbsCall> call = HbsCall::Open("ReportVersion");
  if (!call.ok()) return call.status();
  telvanor3::ReportVersionRequest request;
  request.set_ip(ip);
  request.set_version(version);
  request.set_sessionid(delivery::NewSessionId());
  DEBUGF("[grpc][ReportVersion] request to hbs %s,body: %s", call->addr(),
         delivery::MessageText(request));
  // The response is local because ReportVersion only logs it and returns just the status.
  telvanor3::ReportVersionResponse response;
  absl::Status st = call->Invoke(timeout, [&](auto& stub, grpc::ClientContext* ctx) {
    return stub.ReportVersion(ctx, request, &response);
  });
  if (!st.ok()) {
    // Unlike the other three calls, this error line does not include the server address.
    ERRORF("[grpc][ReportVersion] failed: %s", st);
    return st;
  }
  DEBUGF("[grpc][ReportVersion] response from hbs %s,body: %s", call->addr(),
         delivery::MessageText(response));
  return absl::OkStatus();
}

}  // namespace control
