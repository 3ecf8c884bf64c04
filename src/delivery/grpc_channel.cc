#include "delivery/grpc_channel.h"

#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>

namespace delivery {
namespace {

// A target gRPC could only turn into a channel that fails every call.
absl::Status CheckTarget(const std::string& addr) {
  if (addr.empty()) return absl::InvalidArgumentError("empty target address");
  for (unsigned char c : addr) {
    if (c <= ' ' || c == 0x7f) {
      return absl::InvalidArgumentError("invalid target address \"" + addr + "\"");
    }
  }
  if (addr.front() == ':') {
    return absl::InvalidArgumentError("target address without host \"" + addr + "\"");
  }
  return absl::OkStatus();
}

std::shared_ptr<grpc::Channel> NewChannel(const std::string& addr, bool pooled) {
  grpc::ChannelArguments args;
  // Without it channels to one server with equal arguments share one connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  if (pooled) args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args);
}

}  // namespace

std::string_view ConnStateName(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE:
      return "IDLE";
    case GRPC_CHANNEL_CONNECTING:
      return "CONNECTING";
    case GRPC_CHANNEL_READY:
      return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN:
      return "SHUTDOWN";
  }
  return "Invalid-State";
}

bool IsBroken(grpc_connectivity_state state) {
  return state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN;
}

absl::Status FromGrpcStatus(const grpc::Status& status) {
  if (status.ok()) return absl::OkStatus();
  // gRPC and abseil number their codes alike.
  return absl::Status(static_cast<absl::StatusCode>(status.error_code()), status.error_message());
}

bool SetCallDeadline(grpc::ClientContext* ctx, int64_t timeout_seconds) {
  // Ten years is as good as forever and keeps the sum from overflowing.
  const int64_t seconds = std::clamp<int64_t>(timeout_seconds, 0, int64_t{10} * 365 * 86400);
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
  return seconds > 0;
}

grpc::Status ExpiredDeadline() {
  return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
}

absl::StatusOr<std::shared_ptr<grpc::Channel>> DialPooled(const std::string& addr) {
  if (absl::Status st = CheckTarget(addr); !st.ok()) return st;
  std::shared_ptr<grpc::Channel> channel = NewChannel(addr, true);
  channel->GetState(true);  // start connecting now, in the background
  return channel;
}

absl::StatusOr<std::shared_ptr<grpc::Channel>> DialForCall(const std::string& addr) {
  if (absl::Status st = CheckTarget(addr); !st.ok()) return st;
  return NewChannel(addr, false);
}

}  // namespace delivery
