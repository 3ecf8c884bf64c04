/*
 * Forwards a pushed request to the main or the gray transfer service and fills the result table
 * that goes back to the pushing program. Both public entry points run the one Forward routine with
 * a Path constant. The Path picks the address source, the CallRoute given to TransferCall, the
 * table keys and the counter of rejected values. Forward returns at the first step that fails, so
 * the table holds only the keys set up to that point, and ResultTableJson turns it into the JSON
 * answer.
 */
#include "delivery/third_part.h"

#include "core/config.h"
#include "core/json_encode.h"
#include "core/log.h"
#include "delivery/session_id.h"
#include "delivery/transfer_call.h"
#include "delivery/transfer_client.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_format.h"

namespace delivery {
namespace {

const SuccessCounters kMainCounters{ThirdPartSuccessNum, ThirdPartCurrentLatency,
                                    ThirdPartMaxLatency};
const SuccessCounters kGrayCounters{ThirdPartGraySuccessNum, ThirdPartGrayCurrentLatency,
                                    ThirdPartGrayMaxLatency};

// What tells the two forwarding paths apart.
struct Path {
  bool gray;
  CallRoute route;  // its op names the operation in log lines
  Counter& invalid_points;
};

// Neither route is pooled, so each forwarded request opens a connection of its own and closes it
// when the call ends.
const Path kMainPath{
    false, {"ThirdPartUpdate", core::Level::kInfo, false, &kMainCounters}, ThirdPartInvalidPoints};
const Path kGrayPath{true,
                     {"ThirdPartGaryUpload", core::Level::kInfo, false, &kGrayCounters},
                     ThirdPartGrayInvalidPoints};

UploadOutcome Forward(const Path& path, telvanor3::TransferRequest request, int retry) {
  UploadOutcome out;
  ResultTable& table = out.table;
  const int64_t n = request.metricvalues_size();
  table["Total"] = n;
  // The SessionId is recorded before an empty one is replaced below, so the table echoes the
  // pushed value as it came, even when a fresh id is sent.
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

  // An empty request is not an error: the status stays OK and no address is looked up; only the
  // main path adds a message and RetCode.
  if (n == 0) {
    if (!path.gray) {
      table["Message"] = std::string("empty point");
      table["RetCode"] = kRetEmptyPoint;
    }
    return out;
  }

  // One configuration snapshot serves both the main address and the default Ip below.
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
  absl::StatusOr<TransferCall> call = TransferCall::Open(path.route, *addr);
  if (!call.ok()) return refuse(call.status(), kRetConnectFailed);

  // Ip and SessionId are filled only after the connection opened, and the token check comes after
  // that, so a request without a token is refused with its connection already open; destroying the
  // call then ends its use.
  if (request.ip().empty()) request.set_ip(config->ip.Get());
  if (request.sessionid().empty()) request.set_sessionid(NewSessionId());
  if (request.token().empty()) {
    ERRORF("[grpc][%s] Third part request token is empty", path.route.op);
    return refuse(absl::InvalidArgumentError("Third part request token is empty"), kRetNoToken);
  }
  if (retry == 0) call->ShowRequest([&] { return RequestText(request); });

  telvanor3::TransferResponse response;
  if (absl::Status st = call->Update(request, &response); !st.ok()) {
    return refuse(std::move(st), kRetCallFailed);
  }

  // Example with n = 10: invalid 0 gives Valid 10 and an OK status; invalid 3 gives Valid 7,
  // Invalid 3 and an OK status; invalid 10 gives an InvalidArgument error, with RetCode 110109 on
  // the main path.
  const int64_t invalid = response.invalid();
  if (invalid < 1) {
    table["Valid"] = n;
    return out;
  }
  // Stores the latest rejected count rather than adding it to the counter.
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

// Keys come out in the map's order, with a comma before every entry but the first; integers are
// written as numbers, strings as JSON strings, and an empty table gives {}.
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
  return Forward(kMainPath, std::move(request), retry);
}

UploadOutcome ThirdPartGaryUpload(telvanor3::TransferRequest request, int retry) {
  return Forward(kGrayPath, std::move(request), retry);
}

}  // namespace delivery
