// One call of the Transfer service, the part that every sending operation shares
// (Update, UpdateGary and StringUpdate of the transfer client, and the two push
// paths). In calling order:
//
//   TransferCall::Open  a connection to the chosen server: on the main path a
//                       pooled one of GGrpcCache (a new one counted in
//                       TransferCreateGrpcConnections and its gauge), otherwise one
//                       opened for this call; a failure is logged
//   ShowRequest         the request line, at the operation's level
//   Update /            the call, with the deadline transfer.timeout read as it
//   StringUpdate        starts; a failure is logged (and on the main path the
//                       server's pooled connections are cleared); a success raises
//                       the operation's counters and logs the response line
//   destruction         ends the use of the connection on every way out: back into
//                       the pool, or closed
//
// The operations build their requests and decide what a failure means to their
// callers. A TransferCall is used by the one thread that opened it.
#pragma once

#include <cstdint>
#include <string>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "core/log.h"
#include "delivery/grpc_pool.h"
#include "delivery/transfer_counters.h"
#include "telvanor3.pb.h"

namespace grpc {
class ByteBuffer;
}  // namespace grpc

namespace delivery {

// The counters an answered call raises.
struct SuccessCounters {
  Counter& values;           // + the number of values sent
  Counter& current_latency;  // the response's Latency
  Counter& max_latency;      // raised to the response's Latency
};

// What stays the same for every call of one operation.
struct CallRoute {
  const char* op;                   // the operation's name in its log lines
  core::Level level;                // the level of its request and response lines
  bool pooled;                      // the main path: a connection of GGrpcCache
  const SuccessCounters* counters;  // raised on success; null for none
};

class TransferCall {
 public:
  // Opens the connection for a call of `route` to `addr`. `route` must outlive the
  // call. A failure is logged, for the pool as
  //   "[grpc][<op>] connect to transfer failed, add:<addr>, error:<error>\n",
  // for a connection of its own as
  //   "[grpc][<op>] connection to transfer <addr> failed: <error>".
  static absl::StatusOr<TransferCall> Open(const CallRoute& route, const std::string& addr);

  TransferCall(TransferCall&& other) = default;
  TransferCall& operator=(TransferCall&&) = delete;
  ~TransferCall() { conn_.Close(); }

  // The server in use: the pooled connection's address, or the one asked for.
  const std::string& addr() const { return addr_; }

  // Logs "[grpc][<op>] request to transfer: <addr>,body: <show()>" at the route's
  // level; `show` runs only when that level is written.
  void ShowRequest(absl::FunctionRef<std::string()> show) const;

  // Transfer/Update with a request written by EncodeTransferRequest that holds
  // `values` values.
  absl::Status Update(const grpc::ByteBuffer& request, int64_t values,
                      telvanor3::TransferResponse* response);
  // Transfer/Update.
  absl::Status Update(const telvanor3::TransferRequest& request,
                      telvanor3::TransferResponse* response);
  // Transfer/StringUpdate.
  absl::Status StringUpdate(const telvanor3::TransferStringRequest& request,
                            telvanor3::TransferStringResponse* response);

 private:
  TransferCall(const CallRoute& route, std::string addr, GrpcConn conn)
      : route_(&route), addr_(std::move(addr)), conn_(std::move(conn)) {}

  // Makes the call `rpc` under the deadline and reports its outcome.
  template <class Response, class Rpc>
  absl::Status Finish(Rpc rpc, int64_t values, Response* response);

  const CallRoute* route_;
  std::string addr_;
  GrpcConn conn_;  // pooled, or with no pool: closed when its use ends
};

}  // namespace delivery
