/*
 * Encodes a transfer request straight into protobuf wire bytes in two passes. RequestSize walks
 * the head and values once to total the length and to keep each value's own encoded size. Write
 * then fills a buffer of exactly that length, using the kept sizes as the length prefixes of the
 * nested values. The two passes must agree field by field: each Put helper skips the same empty
 * text, zero integer or +0.0 value that the matching size helper counts as zero.
 * EncodeTransferRequest writes into a gRPC slice, EncodeTransferRequestBytes into a string, and
 * CallTransferUpdate sends an already encoded buffer as a blocking unary call.
 */
#include "delivery/transfer_encode.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>

#include <bit>
#include <cstring>

#include "telvanor3.pb.h"

namespace delivery {
namespace {

// Bytes of a base-128 varint at 7 bits per byte: 127 takes 1 byte, 128 takes 2 and 300 takes 2.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

size_t TextFieldSize(std::string_view s) {
  return s.empty() ? 0 : 1 + VarintSize(s.size()) + s.size();
}

// A negative value is cast to its 64-bit two's complement, so it takes the key byte plus 10 varint
// bytes.
size_t IntFieldSize(int64_t v) {
  return v == 0 ? 0 : 1 + VarintSize(static_cast<uint64_t>(v));
}

// Compares the bit pattern, not the value, so -0.0 (sign bit set) is sent while +0.0 is left out.
bool SendValue(double v) { return std::bit_cast<uint64_t>(v) != 0; }

// The 9 is one key byte plus the fixed 8 bytes of the double.
size_t ValueSize(const metrics::MetricValue& v) {
  return TextFieldSize(v.Metric) + TextFieldSize(v.Endpoint) + TextFieldSize(v.Tags) +
         (SendValue(v.Value) ? 9 : 0) + IntFieldSize(v.Timestamp) + TextFieldSize(v.MetricType) +
         IntFieldSize(v.Frequency);
}

// Low 7 bits go first, with the high bit set on every byte but the last; 300 gives 0xAC 0x02.
char* PutVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

char* PutText(char* p, char key, std::string_view s) {
  if (s.empty()) return p;
  *p++ = key;
  p = PutVarint(p, s.size());
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* PutInt(char* p, char key, int64_t v) {
  if (v == 0) return p;
  *p++ = key;
  return PutVarint(p, static_cast<uint64_t>(v));
}

char* PutDouble(char* p, char key, double v) {
  if (!SendValue(v)) return p;
  *p++ = key;
  uint64_t bits = std::bit_cast<uint64_t>(v);
  // Bytes are written lowest first whatever the host's byte order, as fixed64 requires.
  for (int i = 0; i < 8; ++i) *p++ = static_cast<char>(bits >> (8 * i));  // little-endian
  return p;
}

// The encoded size, with each value's own size kept for its length prefix.
size_t RequestSize(const RequestHead& head, const std::vector<metrics::MetricValue>& values,
                   std::vector<size_t>* sizes) {
  size_t total = TextFieldSize(head.session_id) + TextFieldSize(head.ip) +
                 TextFieldSize(head.token);
  sizes->reserve(values.size());
  for (const metrics::MetricValue& v : values) {
    const size_t n = ValueSize(v);
    sizes->push_back(n);
    // Each value costs its 0x1A key byte, its length varint and its body.
    total += 1 + VarintSize(n) + n;
  }
  return total;
}

char* Write(char* p, const RequestHead& head, const std::vector<metrics::MetricValue>& values,
            const std::vector<size_t>& sizes) {
  p = PutText(p, 0x0A, head.session_id);
  p = PutText(p, 0x12, head.ip);
  for (size_t i = 0; i < values.size(); ++i) {
    const metrics::MetricValue& v = values[i];
    *p++ = 0x1A;
    p = PutVarint(p, sizes[i]);
    p = PutText(p, 0x22, v.Metric);
    p = PutText(p, 0x2A, v.Endpoint);
    p = PutText(p, 0x32, v.Tags);
    p = PutDouble(p, 0x39, v.Value);
    p = PutInt(p, 0x40, v.Timestamp);
    p = PutText(p, 0x4A, v.MetricType);
    p = PutInt(p, 0x50, v.Frequency);
  }
  // The token is field 4 of the request, so it comes after all values; this 0x22 is the
  // request-level key, not the one used inside values.
  return PutText(p, 0x22, head.token);
}

}  // namespace

grpc::ByteBuffer EncodeTransferRequest(const RequestHead& head,
                                       const std::vector<metrics::MetricValue>& values) {
  std::vector<size_t> sizes;
  const size_t total = RequestSize(head, values, &sizes);
  // The slice is allocated at exactly `total` bytes, so Write must fill exactly what RequestSize
  // counted.
  grpc_slice raw = grpc_slice_malloc(total);
  Write(reinterpret_cast<char*>(GRPC_SLICE_START_PTR(raw)), head, values, sizes);
  // STEAL_REF hands raw's reference to the grpc::Slice, so raw needs no separate unref here.
  grpc::Slice slice(raw, grpc::Slice::STEAL_REF);
  return grpc::ByteBuffer(&slice, 1);
}

std::string EncodeTransferRequestBytes(const RequestHead& head,
                                       const std::vector<metrics::MetricValue>& values) {
  std::vector<size_t> sizes;
  std::string out(RequestSize(head, values, &sizes), '\0');
  Write(out.data(), head, values, sizes);
  return out;
}

grpc::Status CallTransferUpdate(grpc::Channel* channel, grpc::ClientContext* ctx,
                                const grpc::ByteBuffer& request,
                                telvanor3::TransferResponse* response) {
  // The method as the generated stub names it, without binding it to one channel.
  static const grpc::internal::RpcMethod kUpdate("/telvanor3.Transfer/Update",
                                                 grpc::internal::RpcMethod::NORMAL_RPC);
  // With ByteBuffer as the request type, the encoded bytes go out unchanged, and the reply is
  // parsed into `response` through its MessageLite interface.
  return grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, telvanor3::TransferResponse,
                                           grpc::ByteBuffer, google::protobuf::MessageLite>(
      channel, kUpdate, ctx, request, response);
}

}  // namespace delivery
