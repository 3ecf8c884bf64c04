/*
 * Sends metric values to the transfer service through TransferCall. The main path uses a pooled
 * connection and DEBUG request lines; the gray and text paths use a connection of their own and
 * log at INFO. Each operation reads one configuration snapshot, finds the server address and opens
 * the call, and only then builds its request, so a lookup or connection failure returns before any
 * encoding. InstallTransferClient exposes Update and UpdateGary to the rest of the program through
 * a TransferSender object.
 */
#include "delivery/transfer_client.h"

#include <grpcpp/grpcpp.h>

#include "core/log.h"
#include "core/secret.h"
#include "delivery/session_id.h"
#include "delivery/transfer_call.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_encode.h"
#include "delivery/transfer_format.h"
#include "delivery/transfer_sender.h"
#include "naming/name_container.h"

namespace delivery {
namespace {

// Nothing when the name service has no instance; otherwise the instance's ip and port joined into
// one address.
std::optional<std::string> InstanceAddr(std::string_view short_name) {
  std::optional<naming::Instance> instance = naming::GetInstance(short_name);
  if (!instance) return std::nullopt;
  return naming::InstanceAddress(instance->ip, instance->port);
}

const SuccessCounters kTransferCounters{TransferSuccessNum, TransferCurrentLatency,
                                        TransferMaxLatency};
// The main path logs its requests and responses at DEBUG: it carries every batch.
const CallRoute kUpdateRoute{"Update", core::Level::kDebug, true, &kTransferCounters};
const CallRoute kUpdateGaryRoute{"UpdateGary", core::Level::kInfo, false, nullptr};
const CallRoute kStringUpdateRoute{"StringUpdate", core::Level::kInfo, false, nullptr};

}  // namespace

std::optional<std::string> MainTransferAddr(const core::GlobalConfig& config) {
  // A fixed transfer.addr takes precedence over the name lookup.
  if (!config.transfer.addr.empty()) return config.transfer.addr;
  return InstanceAddr(naming::kTransferNs);
}

std::optional<std::string> GrayTransferAddr() { return InstanceAddr(naming::kTransferGray); }

void FillMetricValues(const std::vector<metrics::MetricValue>& values,
                      telvanor3::TransferRequest* request) {
  // Values are appended to any already in the request; reserving first keeps the repeated field
  // from regrowing for large batches.
  auto* out = request->mutable_metricvalues();
  out->Reserve(static_cast<int>(values.size()));
  for (const metrics::MetricValue& v : values) {
    telvanor3::TransferRequest::MetricValue* mv = out->Add();
    mv->set_metric(v.Metric);
    mv->set_endpoint(v.Endpoint);
    mv->set_tags(v.Tags);
    mv->set_value(v.Value);
    mv->set_timestamp(v.Timestamp);
    mv->set_metrictype(v.MetricType);
    mv->set_frequency(v.Frequency);
  }
}

absl::Status Update(const std::vector<metrics::MetricValue>& values, int retry) {
  // An empty batch returns before any address lookup or connection.
  if (values.empty()) return absl::OkStatus();
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = MainTransferAddr(*config);
  if (!addr) {
    ERROR("[grpc][Update] get transfer addr from zk failed:");
    return absl::UnavailableError("get transfer addr from zk failed");
  }
  absl::StatusOr<TransferCall> call = TransferCall::Open(kUpdateRoute, *addr);
  if (!call.ok()) return call.status();

  // The session id and ip are taken once, so the logged request and the wire bytes carry the same
  // ones.
  const std::string session_id = NewSessionId();
  const std::string ip = config->ip.Get();
  if (retry == 0) {
    // Only the log line needs the request as a message; the wire bytes below are
    // written straight from the values.
    call->ShowRequest([&] {
      telvanor3::TransferRequest shown;
      shown.set_ip(ip);
      shown.set_sessionid(session_id);
      FillMetricValues(values, &shown);
      // The shown copy carries the mask in place of the token; only the encoded request below
      // holds the revealed token.
      shown.set_token(std::string(core::kSecretMask));
      return MessageText(shown);
    });
  }
  const grpc::ByteBuffer request =
      EncodeTransferRequest({session_id, ip, config->transfer.token.reveal()}, values);
  telvanor3::TransferResponse response;
  return call->Update(request, static_cast<int64_t>(values.size()), &response);
}

// Unlike Update, this has no empty-list check, and the request is logged on every call.
absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values) {
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = GrayTransferAddr();
  if (!addr) {
    ERROR("[grpc][UpdateGary] get transfer addr from zk failed:");
    return absl::UnavailableError("get UpdateGary addr from zk failed");
  }
  absl::StatusOr<TransferCall> call = TransferCall::Open(kUpdateGaryRoute, *addr);
  if (!call.ok()) return call.status();
  telvanor3::TransferRequest request;
  request.set_ip(config->ip.Get());
  request.set_sessionid(NewSessionId());
  FillMetricValues(values, &request);
  request.set_token(config->transfer.token.reveal());
  call->ShowRequest([&] { return RequestText(request); });
  telvanor3::TransferResponse response;
  return call->Update(request, &response);
}

absl::Status StringUpdate(const std::vector<StringMetricValue>& values) {
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = MainTransferAddr(*config);
  if (!addr) {
    ERROR("[grpc][StringUpdate] get transfer addr from zk failed:");
    return absl::UnavailableError("get transfer addr from zk failed");
  }
  absl::StatusOr<TransferCall> call = TransferCall::Open(kStringUpdateRoute, *addr);
  if (!call.ok()) return call.status();
  telvanor3::TransferStringRequest request;
  request.set_ip(config->ip.Get());
  request.set_sessionid(NewSessionId());
  // The text values are copied into the request as they are.
  request.mutable_metricvalues()->Add(values.begin(), values.end());
  request.set_token(config->transfer.token.reveal());
  call->ShowRequest([&] { return StringRequestJson(request); });
  telvanor3::TransferStringResponse response;
  return call->StringUpdate(request, &response);
}

namespace {

class GrpcTransferSender final : public TransferSender {
 public:
  // The qualified name reaches the free function; an unqualified Update here would name this
  // member and call itself.
  absl::Status Update(const std::vector<metrics::MetricValue>& values, int retry) override {
    return delivery::Update(values, retry);
  }
  absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values) override {
    return delivery::UpdateGary(values);
  }
};

}  // namespace

void InstallTransferClient() {
  // A function-local static, so the pointer handed to SetTransferSender stays valid for the rest
  // of the process.
  static GrpcTransferSender sender;
  SetTransferSender(&sender);
}

}  // namespace delivery
