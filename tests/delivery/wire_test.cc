// The wire schema against the contract with the transfer and heartbeat servers:
// field numbers, default-value omission, packed and unpacked repeated numbers, and
// the full method paths.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json_encode.h"
#include "metrics/metric_value.h"
#include "telvanor3.grpc.pb.h"
#include "telvanor3.pb.h"

namespace {

// Builds a byte string from int literals; values above 127, such as 0xff, become the same byte
// through the char conversion.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The field numbers present in an encoded message, in order.
std::vector<int> FieldNumbers(const std::string& encoded) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(encoded.data()),
                                            static_cast<int>(encoded.size()));
  std::vector<int> out;
  // ReadTag returns 0 at the end of input, which ends the loop. A tag's low three bits are the
  // wire type, so shifting them off leaves the field number.
  while (uint32_t tag = in.ReadTag()) {
    out.push_back(static_cast<int>(tag >> 3));
    // SkipField consumes the field's payload according to its wire type; if it fails, the numbers
    // read so far are returned.
    if (!google::protobuf::internal::WireFormatLite::SkipField(&in, tag)) break;
  }
  return out;
}

TEST(WireTest, TransferResponseTotalIsFieldEleven) {
  telvanor3::TransferResponse resp;
  resp.set_total(5);
  // Comparing the exact bytes pins both the field number and the varint encoding of Total.
  EXPECT_EQ(resp.SerializeAsString(), Bytes({0x58, 0x05}));
}

TEST(WireTest, ResponseFieldNumbersStartAtEleven) {
  telvanor3::TransferResponse resp;
  resp.set_total(1);
  resp.set_invalid(2);
  resp.set_latency(3);
  resp.set_message("m");
  resp.set_sessionid("s");
  // Each setter gets a non-default value, so all five fields are written, in ascending
  // field-number order.
  EXPECT_EQ(FieldNumbers(resp.SerializeAsString()), (std::vector<int>{11, 12, 13, 14, 15}));
  telvanor3::TransferStringResponse sresp;
  sresp.set_total(1);
  sresp.set_sessionid("s");
  // Only the two fields set here appear; the unset fields of the string response are omitted.
  EXPECT_EQ(FieldNumbers(sresp.SerializeAsString()), (std::vector<int>{11, 15}));
}

TEST(WireTest, ZeroValueAndEmptyTagsAreNotSent) {
  telvanor3::TransferRequest::MetricValue mv;
  mv.set_metric("sys.host.cpu.usage");
  mv.set_endpoint("10.0.0.1");
  mv.set_value(0);
  mv.set_timestamp(1700000000);
  mv.set_metrictype("gauge");
  mv.set_frequency(60);
  const std::string encoded = mv.SerializeAsString();
  // A zero Value and empty Tags are proto3 defaults and are not written, so fields 6 and 7 are
  // missing.
  EXPECT_EQ(FieldNumbers(encoded), (std::vector<int>{4, 5, 8, 9, 10}));

  telvanor3::TransferRequest::MetricValue back;
  ASSERT_TRUE(back.ParseFromString(encoded));
  // Missing fields read back as their defaults, so the receiver cannot tell an omitted zero from
  // one that was sent.
  EXPECT_EQ(back.value(), 0);
  EXPECT_EQ(back.tags(), "");

  metrics::MetricValue v{"sys.host.cpu.usage", "10.0.0.1", "", 0, 1700000000, "gauge", 60};
  const std::string json = core::json::Encode(v);
  // The JSON encoder follows the same rule for the same value: the zero Value and empty Tags keys
  // are left out.
  EXPECT_EQ(json.find("\"Value\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"Tags\""), std::string::npos) << json;
}

TEST(WireTest, MetricValueNumbersStartAtFour) {
  telvanor3::TransferRequest::MetricValue mv;
  mv.set_metric("m");
  mv.set_endpoint("e");
  mv.set_tags("t=1");
  mv.set_value(1.5);
  mv.set_timestamp(1);
  mv.set_metrictype("gauge");
  mv.set_frequency(1);
  // With every field set, the numbers run from 4 through 10 with no gap.
  EXPECT_EQ(FieldNumbers(mv.SerializeAsString()), (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));
  // Value is a double (fixed 64-bit): key 0x39 and eight bytes.
  telvanor3::TransferRequest::MetricValue only_value;
  only_value.set_value(1.5);
  EXPECT_EQ(only_value.SerializeAsString(),
            Bytes({0x39, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}));
}

TEST(WireTest, UnpackedMonitorPortsDecodeLikePacked) {
  // Ports 22, 80 and 65535: one key (field 3, varint) per port ...
  const std::string unpacked =
      Bytes({0x18, 22, 0x18, 80, 0x18, 0xff, 0xff, 0x03});
  // ... and the packed form (field 3, length-delimited).
  const std::string packed = Bytes({0x1a, 0x05, 22, 80, 0xff, 0xff, 0x03});
  // The same three ports must come from either encoding; a protobuf parser accepts both forms for
  // a repeated number field.
  telvanor3::MonitorItemsResponse a, b;
  ASSERT_TRUE(a.ParseFromString(unpacked));
  ASSERT_TRUE(b.ParseFromString(packed));
  const std::vector<uint32_t> want{22, 80, 65535};
  EXPECT_EQ(std::vector<uint32_t>(a.monitorports().begin(), a.monitorports().end()), want);
  EXPECT_EQ(std::vector<uint32_t>(b.monitorports().begin(), b.monitorports().end()), want);
  // Both forms in one message append in arrival order; our encoding is packed.
  telvanor3::MonitorItemsResponse mixed;
  // One unpacked port follows the packed block. Parsing appends it, so the field holds four ports
  // and the last one is 443.
  ASSERT_TRUE(mixed.ParseFromString(packed + Bytes({0x18, 0xbb, 0x03})));
  EXPECT_EQ(mixed.monitorports_size(), 4);
  EXPECT_EQ(mixed.monitorports(3), 443u);
  // Serializing the packed parse gives back exactly the packed bytes.
  EXPECT_EQ(b.SerializeAsString(), packed);
}

TEST(WireTest, UnknownFieldsAreSkipped) {
  // Field 99 (varint) before Total: a newer server's extra field.
  telvanor3::TransferResponse resp;
  // The parse succeeds and Total is still read; the field with the unknown number is passed over
  // instead of failing the message.
  ASSERT_TRUE(resp.ParseFromString(Bytes({0x98, 0x06, 0x01, 0x58, 0x07})));
  EXPECT_EQ(resp.total(), 7);
}

TEST(WireTest, MethodPaths) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const std::set<std::string> want = {
      "/telvanor3.Transfer/Update",           "/telvanor3.Transfer/StringUpdate",
      "/telvanor3.HeartBeater/KernelLogConf", "/telvanor3.HeartBeater/HeartbeatAlive",
      "/telvanor3.HeartBeater/MonitorItems",  "/telvanor3.HeartBeater/ReportVersion",
  };
  for (const std::string& path : want) {
    const size_t slash = path.rfind('/');
    // Turns "/pkg.Service/Method" into the dotted name the descriptor pool looks up. For example,
    // "/telvanor3.Transfer/Update" becomes "telvanor3.Transfer.Update": the leading slash is
    // dropped and the last slash becomes a dot.
    const std::string full = path.substr(1, slash - 1) + "." + path.substr(slash + 1);
    const auto* method = pool->FindMethodByName(full);
    // ASSERT stops at the first missing method, so the lookups below never dereference null.
    ASSERT_NE(method, nullptr) << path;
  }
  const auto* update = pool->FindMethodByName("telvanor3.Transfer.Update");
  // A method with the right path but the wrong message types would still break calls, so the input
  // and output types of Update and MonitorItems are pinned as well.
  EXPECT_EQ(update->input_type()->full_name(), "telvanor3.TransferRequest");
  EXPECT_EQ(update->output_type()->full_name(), "telvanor3.TransferResponse");
  const auto* items = pool->FindMethodByName("telvanor3.HeartBeater.MonitorItems");
  EXPECT_EQ(items->input_type()->full_name(), "telvanor3.MonitorItemsRequest");
  EXPECT_EQ(items->output_type()->full_name(), "telvanor3.MonitorItemsResponse");
}

}  // namespace
