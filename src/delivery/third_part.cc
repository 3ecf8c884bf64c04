#include "delivery/third_part.h"

#include <grpcpp/grpcpp.h>

#include "core/config.h"
#include "core/json_encode.h"
#include "core/log.h"
#include "delivery/grpc_pool.h"
#include "delivery/session_id.h"
#include "delivery/transfer_client.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_format.h"
#include "telvanor3.grpc.pb.h"

namespace delivery {
namespace {

// What tells the two forwarding paths apart.
struct Path {
  bool gray;
  const char* op;  // the operation's name in log lines
  Counter& success;
  Counter& current_latency;
  Counter& max_latency;
  Counter& invalid_points;
};

Path MainPath() {
  return Path{false, "ThirdPartUpdate", ThirdPartSuccessNum, ThirdPartCurrentLatency,
              ThirdPartMaxLatency, ThirdPartInvalidPoints};
}

Path GrayPath() {
  return Path{true, "ThirdPartGaryUpload", ThirdPartGraySuccessNum, ThirdPartGrayCurrentLatency,
              ThirdPartGrayMaxLatency, ThirdPartGrayInvalidPoints};
}

UploadOutcome Forward(const Path& path, telvanor3::TransferRequest request, int retry) {
  UploadOutcome out;
  ResultTable& table = out.table;
  const int64_t n = request.metricvalues_size();
  table["Total"] = n;
  if (path.gray) {
    table["Invalid"] = int64_t{0};
    table["SessionID"] = request.sessionid();
  } else {
    table["Valid"] = int64_t{0};
    table["SessionId"] = request.sessionid();
  }
  // Sets the refusal's message (and code on the main path) and its error.
  auto refuse = [&](absl::Status st, int64_t code) {
    table["Message"] = std::string(st.message());
    if (!path.gray) table["RetCode"] = code;
    out.status = std::move(st);
    return out;
  };

  if (n == 0) {
    if (!path.gray) {
      table["Message"] = std::string("empty point");
      table["RetCode"] = kRetEmptyPoint;
    }
    return out;
  }

  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = path.gray ? GrayTransferAddr() : MainTransferAddr(*config);
  if (!addr) {
    if (path.gray) {
      ERROR("[grpc][ThirdPartGaryUpload] get transfer addr from zk failed");
      table["Message"] = std::string("get transfer addr from zk failed");
      out.status = absl::UnavailableError("get UpdateGary addr from zk failed");
      return out;
    }
    ERROR("[grpc][ThirdPartUpdate] get transfer addr from zk failed:");
    return refuse(absl::UnavailableError("get transfer addr from zk failed"), kRetNoTransferAddr);
  }
  auto channel = DialForCall(*addr);
  if (!channel.ok()) {
    ERRORF("[grpc][%s] connection to transfer %s failed: %s", path.op, *addr, channel.status());
    return refuse(channel.status(), kRetConnectFailed);
  }

  if (request.ip().empty()) request.set_ip(config->ip.Get());
  if (request.sessionid().empty()) request.set_sessionid(NewSessionId());
  if (request.token().empty()) {
    ERRORF("[grpc][%s] Third part request token is empty", path.op);
    return refuse(absl::InvalidArgumentError("Third part request token is empty"), kRetNoToken);
  }
  if (retry == 0 && core::GetLogger().Enabled(core::Level::kInfo)) {
    INFOF("[grpc][%s] request to transfer: %s,body: %s", path.op, *addr, RequestText(request));
  }

  grpc::ClientContext ctx;
  telvanor3::TransferResponse response;
  absl::Status st = FromGrpcStatus(
      SetCallDeadline(&ctx, config->transfer.timeout)
          ? telvanor3::Transfer::NewStub(*channel)->Update(&ctx, request, &response)
          : ExpiredDeadline());
  if (!st.ok()) {
    ERRORF("[grpc][%s] sender to transfer: %s failed: %s", path.op, *addr, st);
    return refuse(std::move(st), kRetCallFailed);
  }
  path.success.fetch_add(n);
  path.current_latency.store(response.latency());
  RaiseMax(path.max_latency, response.latency());
  if (core::GetLogger().Enabled(core::Level::kInfo)) {
    INFOF("[grpc][%s] response from transfer: %s,body: %s", path.op, *addr,
          ResponseJson(response));
  }

  const int64_t invalid = response.invalid();
  if (invalid < 1) {
    table["Valid"] = n;
    return out;
  }
  path.invalid_points.store(invalid);
  table["Invalid"] = invalid;
  if (invalid == n) {
    // The main path counts the values it sent; the gray path the server's total.
    const std::string message =
        core::Sprintf("points total:%d,invalid num:%d", path.gray ? response.total() : n, invalid);
    table["Message"] = message;
    return refuse(absl::InvalidArgumentError(message), kRetAllInvalid);
  }
  table["Valid"] = n - invalid;
  table["Message"] = core::Sprintf("points total:%d,invalid num:%d", response.total(), invalid);
  return out;
}

}  // namespace

std::string ResultTableJson(const ResultTable& table) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ',';
    first = false;
    core::json::AppendString(out, key);
    out += ':';
    if (const int64_t* n = std::get_if<int64_t>(&value)) {
      core::json::AppendInt(out, *n);
    } else {
      core::json::AppendString(out, std::get<std::string>(value));
    }
  }
  out += '}';
  return out;
}

UploadOutcome ThirdPartUpload(telvanor3::TransferRequest request, int retry) {
  return Forward(MainPath(), std::move(request), retry);
}

UploadOutcome ThirdPartGaryUpload(telvanor3::TransferRequest request, int retry) {
  return Forward(GrayPath(), std::move(request), retry);
}

}  // namespace delivery
