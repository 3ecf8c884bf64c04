// The main send path's request, written on the wire straight from the metric
// values: the bytes are those protobuf writes for the same TransferRequest, but no
// message object is built, so no value is copied twice. Grammar (proto3 wire
// format, fields in number order, empty texts and zero numbers left out):
//
//   TransferRequest = [0A len SessionId] [12 len Ip] {1A len MetricValue} [22 len Token]
//   MetricValue     = [22 len Metric] [2A len Endpoint] [32 len Tags]
//                     [39 fixed64 Value] [40 varint Timestamp]
//                     [4A len MetricType] [50 varint Frequency]
//
// Value is left out only when it is +0.0 (a -0.0 keeps its sign on the wire).
// Pure functions; the call helper is safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metrics/metric_value.h"

namespace grpc {
class ByteBuffer;
class Channel;
class ClientContext;
class Status;
}  // namespace grpc
namespace telvanor3 {
class TransferResponse;
}  // namespace telvanor3

namespace delivery {

struct RequestHead {
  std::string_view session_id;
  std::string_view ip;
  std::string_view token;
};

// The encoded request as one gRPC buffer.
grpc::ByteBuffer EncodeTransferRequest(const RequestHead& head,
                                       const std::vector<metrics::MetricValue>& values);
// The same bytes as a text (for tests and logs).
std::string EncodeTransferRequestBytes(const RequestHead& head,
                                       const std::vector<metrics::MetricValue>& values);

// Calls /telvanor3.Transfer/Update on `channel` with an encoded request.
grpc::Status CallTransferUpdate(grpc::Channel* channel, grpc::ClientContext* ctx,
                                const grpc::ByteBuffer& request,
                                telvanor3::TransferResponse* response);

}  // namespace delivery
