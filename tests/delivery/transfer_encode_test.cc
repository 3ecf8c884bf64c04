/*
 * Checks that the hand-written transfer request encoder gives byte-for-byte what protobuf
 * serialization gives for the same head and values. ProtobufBytes builds the reference by filling
 * a TransferRequest with session id, ip, values and token, then serializing it. Any difference in
 * field order, in leaving out empty or zero fields, or in length prefixes shows up as a string
 * mismatch. Two more tests check that NaN and negative zero survive a parse back, and that the
 * grpc::ByteBuffer form joins to the same bytes as the string form.
 */
#include "delivery/transfer_encode.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "delivery/transfer_client.h"

namespace delivery {
namespace {

// The request protobuf itself writes for the same fields.
std::string ProtobufBytes(const RequestHead& head, const std::vector<metrics::MetricValue>& values) {
  telvanor3::TransferRequest req;
  req.set_sessionid(std::string(head.session_id));
  req.set_ip(std::string(head.ip));
  FillMetricValues(values, &req);
  req.set_token(std::string(head.token));
  return req.SerializeAsString();
}

TEST(TransferEncodeTest, SameBytesAsProtobuf) {
  const std::string long_tags(300, 't');  // a length prefix of two bytes
  struct Case {
    const char* name;
    RequestHead head;
    std::vector<metrics::MetricValue> values;
  };
  // The extremes include the int64 minimum as a timestamp, the int64 maximum as a frequency,
  // infinity, the smallest subnormal double, and 127 and 128, which sit on the one-to-two byte
  // varint boundary. The last case gives string fields bytes that are not valid UTF-8; both sides
  // must still agree on them.
  const std::vector<Case> cases = {
      {"nothing", {"", "", ""}, {}},
      {"head only", {"0b3c9a4e-8d2f-4c1e-9a7b-5f6e4d3c2b1a", "10.0.0.1", "1234567890"}, {}},
      {"full value",
       {"s", "10.0.0.1", "1234567890"},
       {{"sys.host.cpu.usage", "10.0.0.1", "cpu=cpu0", 12.5, 1700000000, "gauge", 60}}},
      {"empty and zero fields left out",
       {"s", "", "t"},
       {{"m", "", "", 0, 0, "", 0}, {"", "", "", 0, 0, "", 0}}},
      {"extremes",
       {"s", "ip", "t"},
       {{"m", "e", long_tags, std::numeric_limits<double>::max(),
         std::numeric_limits<int64_t>::min(), "counter", std::numeric_limits<int64_t>::max()},
        {"m", "e", "", -1.5, -1, "gauge", -60},
        {"m", "e", "", std::numeric_limits<double>::infinity(), 1, "", 1},
        {"m", "e", "", 5e-324, 127, "", 128}}},
      {"text that is not UTF-8", {"s", "ip", "t"}, {{"m\xff", "e", "k=\xc3", 1, 1, "g", 1}}},
  };
  for (const Case& c : cases) {
    // Every case runs inside one test, so c.name labels which one differed.
    EXPECT_EQ(EncodeTransferRequestBytes(c.head, c.values), ProtobufBytes(c.head, c.values))
        << c.name;
  }
}

TEST(TransferEncodeTest, NonFiniteAndNegativeZeroValuesSurvive) {
  const std::vector<metrics::MetricValue> values = {
      {"nan", "", "", std::nan(""), 1, "", 1},
      {"negzero", "", "", -0.0, 1, "", 1},
  };
  telvanor3::TransferRequest back;
  // The test parses back instead of comparing values. NaN never equals itself and -0.0 compares
  // equal to 0.0, so an equality check could not tell whether the bit pattern was kept.
  ASSERT_TRUE(back.ParseFromString(EncodeTransferRequestBytes({"s", "ip", "t"}, values)));
  ASSERT_EQ(back.metricvalues_size(), 2);
  EXPECT_TRUE(std::isnan(back.metricvalues(0).value()));
  EXPECT_TRUE(std::signbit(back.metricvalues(1).value()));
}

TEST(TransferEncodeTest, BufferHoldsTheSameBytes) {
  const std::vector<metrics::MetricValue> values(50, {"m", "e", "t=1", 2.5, 3, "gauge", 4});
  const RequestHead head{"s", "ip", "t"};
  grpc::ByteBuffer buffer = EncodeTransferRequest(head, values);
  std::vector<grpc::Slice> slices;
  // Dump hands back the buffer as a list of slices, which are joined before the comparison.
  ASSERT_TRUE(buffer.Dump(&slices).ok());
  std::string joined;
  for (const grpc::Slice& s : slices) joined.append(reinterpret_cast<const char*>(s.begin()), s.size());
  EXPECT_EQ(joined, EncodeTransferRequestBytes(head, values));
}

}  // namespace
}  // namespace delivery
