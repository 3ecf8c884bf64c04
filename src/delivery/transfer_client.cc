#include "delivery/transfer_client.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>

#include "absl/cleanup/cleanup.h"
#include "core/log.h"
#include "core/secret.h"
#include "delivery/conn_gauges.h"
#include "delivery/grpc_pool.h"
#include "delivery/session_id.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_encode.h"
#include "delivery/transfer_format.h"
#include "delivery/transfer_sender.h"
#include "naming/name_container.h"
#include "telvanor3.grpc.pb.h"

namespace delivery {
namespace {

std::optional<std::string> InstanceAddr(std::string_view short_name) {
  std::optional<naming::Instance> instance = naming::GetInstance(short_name);
  if (!instance) return std::nullopt;
  return naming::InstanceAddress(instance->ip, instance->port);
}

bool DebugOn() { return core::GetLogger().Enabled(core::Level::kDebug); }
bool InfoOn() { return core::GetLogger().Enabled(core::Level::kInfo); }

}  // namespace

std::optional<std::string> MainTransferAddr(const core::GlobalConfig& config) {
  if (!config.transfer.addr.empty()) return config.transfer.addr;
  return InstanceAddr(naming::kTransferNs);
}

std::optional<std::string> GrayTransferAddr() { return InstanceAddr(naming::kTransferGray); }

void FillMetricValues(const std::vector<metrics::MetricValue>& values,
                      telvanor3::TransferRequest* request) {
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
  if (values.empty()) return absl::OkStatus();
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = MainTransferAddr(*config);
  if (!addr) {
    ERROR("[grpc][Update] get transfer addr from zk failed:");
    return absl::UnavailableError("get transfer addr from zk failed");
  }
  GrpcCache& pool = GGrpcCache();
  absl::StatusOr<TakenConn> taken = pool.GetOneConn(*addr);
  if (!taken.ok()) {
    ERRORF("[grpc][Update] connect to transfer failed, add:%s, error:%s\n", *addr, taken.status());
    return taken.status();
  }
  const std::string used = taken->pooled_addr.empty() ? *addr : taken->pooled_addr;
  GrpcConn conn = std::move(taken->conn);
  absl::Cleanup end_use = [&conn] { conn.Close(); };
  if (taken->is_new) {
    const int64_t created = TransferCreateGrpcConnections.fetch_add(1) + 1;
    TransferConnCreateNums().Set({kTransferCreateLabel}, static_cast<double>(created));
  }

  const std::string session_id = NewSessionId();
  const std::string ip = config->ip.Get();
  if (retry == 0 && DebugOn()) {
    // Only the log line needs the request as a message; the wire bytes below are
    // written straight from the values.
    telvanor3::TransferRequest shown;
    shown.set_ip(ip);
    shown.set_sessionid(session_id);
    FillMetricValues(values, &shown);
    shown.set_token(std::string(core::kSecretMask));
    DEBUGF("[grpc][Update] request to transfer: %s,body: %s", used, MessageText(shown));
  }
  const grpc::ByteBuffer request =
      EncodeTransferRequest({session_id, ip, config->transfer.token.reveal()}, values);

  grpc::ClientContext ctx;
  telvanor3::TransferResponse response;
  absl::Status st = FromGrpcStatus(SetCallDeadline(&ctx, config->transfer.timeout)
                                       ? CallTransferUpdate(conn.C.get(), &ctx, request, &response)
                                       : ExpiredDeadline());
  if (!st.ok()) {
    ERRORF("[grpc][Update] sender to transfer: %s failed: %s", used, st);
    pool.ClearConn({used});
    return st;
  }
  TransferSuccessNum.fetch_add(static_cast<int64_t>(values.size()));
  TransferCurrentLatency.store(response.latency());
  RaiseMax(TransferMaxLatency, response.latency());
  if (DebugOn()) {
    DEBUGF("[grpc][Update] response from transfer: %s,body: %s", used, ResponseJson(response));
  }
  return absl::OkStatus();
}

absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values) {
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = GrayTransferAddr();
  if (!addr) {
    ERROR("[grpc][UpdateGary] get transfer addr from zk failed:");
    return absl::UnavailableError("get UpdateGary addr from zk failed");
  }
  auto channel = DialForCall(*addr);
  if (!channel.ok()) {
    ERRORF("[grpc][UpdateGary] connection to transfer %s failed: %s", *addr, channel.status());
    return channel.status();
  }
  telvanor3::TransferRequest request;
  request.set_ip(config->ip.Get());
  request.set_sessionid(NewSessionId());
  FillMetricValues(values, &request);
  request.set_token(config->transfer.token.reveal());
  if (InfoOn()) {
    INFOF("[grpc][UpdateGary] request to transfer: %s,body: %s", *addr, RequestText(request));
  }

  grpc::ClientContext ctx;
  telvanor3::TransferResponse response;
  absl::Status st =
      FromGrpcStatus(SetCallDeadline(&ctx, config->transfer.timeout)
                         ? telvanor3::Transfer::NewStub(*channel)->Update(&ctx, request, &response)
                         : ExpiredDeadline());
  if (!st.ok()) {
    ERRORF("[grpc][UpdateGary] sender to transfer: %s failed: %s", *addr, st);
    return st;
  }
  if (InfoOn()) {
    INFOF("[grpc][UpdateGary] response from transfer: %s,body: %s", *addr, ResponseJson(response));
  }
  return absl::OkStatus();
}

absl::Status StringUpdate(const std::vector<StringMetricValue>& values) {
  const std::shared_ptr<core::GlobalConfig> config = core::Config();
  std::optional<std::string> addr = MainTransferAddr(*config);
  if (!addr) {
    ERROR("[grpc][StringUpdate] get transfer addr from zk failed:");
    return absl::UnavailableError("get transfer addr from zk failed");
  }
  auto channel = DialForCall(*addr);
  if (!channel.ok()) {
    ERRORF("[grpc][StringUpdate] connection to transfer %s failed: %s", *addr, channel.status());
    return channel.status();
  }
  telvanor3::TransferStringRequest request;
  request.set_ip(config->ip.Get());
  request.set_sessionid(NewSessionId());
  request.mutable_metricvalues()->Add(values.begin(), values.end());
  request.set_token(config->transfer.token.reveal());
  if (InfoOn()) {
    INFOF("[grpc][StringUpdate] request to transfer: %s,body: %s", *addr,
          StringRequestJson(request));
  }

  grpc::ClientContext ctx;
  telvanor3::TransferStringResponse response;
  absl::Status st = FromGrpcStatus(
      SetCallDeadline(&ctx, config->transfer.timeout)
          ? telvanor3::Transfer::NewStub(*channel)->StringUpdate(&ctx, request, &response)
          : ExpiredDeadline());
  if (!st.ok()) {
    ERRORF("[grpc][StringUpdate] sender to transfer: %s failed: %s", *addr, st);
    return st;
  }
  if (InfoOn()) {
    INFOF("[grpc][StringUpdate] response from transfer: %s,body: %s", *addr,
          ResponseJson(response));
  }
  return absl::OkStatus();
}

namespace {

class GrpcTransferSender final : public TransferSender {
 public:
  absl::Status Update(const std::vector<metrics::MetricValue>& values, int retry) override {
    return delivery::Update(values, retry);
  }
  absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values) override {
    return delivery::UpdateGary(values);
  }
};

}  // namespace

void InstallTransferClient() {
  static GrpcTransferSender sender;
  SetTransferSender(&sender);
}

}  // namespace delivery
