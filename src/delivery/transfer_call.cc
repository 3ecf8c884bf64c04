/*
 * Opens a connection for one Transfer call, makes the call and records its outcome. Open chooses
 * between a pooled connection of GGrpcCache and one dialed for the call. Each of the three sending
 * methods wraps its stub call in a lambda and hands it to Finish, which sets the deadline, logs
 * failures and raises the route's counters on success.
 */
#include "delivery/transfer_call.h"

#include <grpcpp/grpcpp.h>

#include "core/config.h"
#include "delivery/conn_gauges.h"
#include "delivery/grpc_channel.h"
#include "delivery/transfer_encode.h"
#include "delivery/transfer_format.h"
#include "telvanor3.grpc.pb.h"

namespace delivery {

absl::StatusOr<TransferCall> TransferCall::Open(const CallRoute& route, const std::string& addr) {
  if (route.pooled) {
    absl::StatusOr<TakenConn> taken = GGrpcCache().GetOneConn(addr);
    if (!taken.ok()) {
      ERRORF("[grpc][%s] connect to transfer failed, add:%s, error:%s\n", route.op, addr,
             taken.status());
      return taken.status();
    }
    // Example: with 4 connections already counted, fetch_add returns 4, so created is 5 and the
    // gauge is set to that running total.
    if (taken->is_new) {
      const int64_t created = TransferCreateGrpcConnections.fetch_add(1) + 1;
      TransferConnCreateNums().Set({kTransferCreateLabel}, static_cast<double>(created));
    }
    // The pool may report the address it actually connected to; when it reports none, the address
    // asked for is kept for log lines and for ClearConn.
    std::string used = taken->pooled_addr.empty() ? addr : std::move(taken->pooled_addr);
    return TransferCall(route, std::move(used), std::move(taken->conn));
  }
  auto channel = DialForCall(addr);
  if (!channel.ok()) {
    ERRORF("[grpc][%s] connection to transfer %s failed: %s", route.op, addr, channel.status());
    return channel.status();
  }
  // A connection without a pool is closed when its use ends.
  return TransferCall(route, addr, GrpcConn(*std::move(channel), addr, 0, nullptr));
}

void TransferCall::ShowRequest(absl::FunctionRef<std::string()> show) const {
  CORE_LOG_AT(route_->level, core::Sprintf("[grpc][%s] request to transfer: %s,body: %s",
                                           route_->op, addr_, show()));
}

template <class Response, class Rpc>
absl::Status TransferCall::Finish(Rpc rpc, int64_t values, Response* response) {
  // A fresh context for each call; when SetCallDeadline reports failure, rpc is never run and the
  // call fails as an expired deadline.
  grpc::ClientContext ctx;
  absl::Status st = FromGrpcStatus(
      SetCallDeadline(&ctx, core::Config()->transfer.timeout) ? rpc(&ctx) : ExpiredDeadline());
  if (!st.ok()) {
    ERRORF("[grpc][%s] sender to transfer: %s failed: %s", route_->op, addr_, st);
    // The connection it used and every idle one to that server are closed, so the
    // next call dials again.
    if (route_->pooled) GGrpcCache().ClearConn({addr_});
    return st;
  }
  // Counters move only on success, and routes with null counters skip this step.
  if (const SuccessCounters* counters = route_->counters) {
    counters->values.fetch_add(values);
    counters->current_latency.store(response->latency());
    RaiseMax(counters->max_latency, response->latency());
  }
  CORE_LOG_AT(route_->level, core::Sprintf("[grpc][%s] response from transfer: %s,body: %s",
                                           route_->op, addr_, ResponseJson(*response)));
  return absl::OkStatus();
}

// The encoded buffer cannot be counted here, so the caller passes how many values it holds.
absl::Status TransferCall::Update(const grpc::ByteBuffer& request, int64_t values,
                                  telvanor3::TransferResponse* response) {
  return Finish(
      [&](grpc::ClientContext* ctx) {
        return CallTransferUpdate(conn_.C.get(), ctx, request, response);
      },
      values, response);
}

absl::Status TransferCall::Update(const telvanor3::TransferRequest& request,
                                  telvanor3::TransferResponse* response) {
  return Finish(
      [&](grpc::ClientContext* ctx) {
        // A stub is built on the connection's channel for each call.
        return telvanor3::Transfer::NewStub(conn_.C)->Update(ctx, request, response);
      },
      request.metricvalues_size(), response);
}

absl::Status TransferCall::StringUpdate(const telvanor3::TransferStringRequest& request,
                                        telvanor3::TransferStringResponse* response) {
  return Finish(
      [&](grpc::ClientContext* ctx) {
        return telvanor3::Transfer::NewStub(conn_.C)->StringUpdate(ctx, request, response);
      },
      request.metricvalues_size(), response);
}

}  // namespace delivery
