// The gRPC channels the delivery paths call through, and the small conversions
// around a call: connection state names, the call's deadline and its outcome as an
// absl::Status. Every channel made here is its own HTTP/2 connection (it shares no
// subchannel with other channels) in plain text.
//
// Pure functions and channel factories; safe for concurrent use.
#pragma once

#include <grpc/impl/codegen/connectivity_state.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

// The gRPC client headers are heavy; files that make calls include them.
namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc

namespace delivery {

// Connection states as the log lines name them: 0 "IDLE", 1 "CONNECTING",
// 2 "READY", 3 "TRANSIENT_FAILURE", 4 "SHUTDOWN".
std::string_view ConnStateName(grpc_connectivity_state state);
// TRANSIENT_FAILURE and SHUTDOWN.
bool IsBroken(grpc_connectivity_state state);

// The error of a failed call, with the call's code and message.
absl::Status FromGrpcStatus(const grpc::Status& status);

// Sets the deadline of a call `timeout_seconds` from now (very large values are
// capped). False for zero or less: the deadline has passed already, and the caller
// makes no call but takes ExpiredDeadline() as its outcome.
bool SetCallDeadline(grpc::ClientContext* ctx, int64_t timeout_seconds);
// The outcome of a call whose deadline passed before it started.
grpc::Status ExpiredDeadline();

// Dials `addr` for a pool: its own subchannel, no proxy, returns at once while the
// connection is set up in the background. Error only for an unusable target.
absl::StatusOr<std::shared_ptr<grpc::Channel>> DialPooled(const std::string& addr);
// Dials `addr` for one call: its own subchannel, the environment's proxy honoured.
absl::StatusOr<std::shared_ptr<grpc::Channel>> DialForCall(const std::string& addr);

}  // namespace delivery
