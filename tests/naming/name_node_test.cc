/*
 * Tests EncodeNameNode and DecodeNameNode, which convert an ip and port to and from a record in
 * protocol buffers wire format, using a fixed 13-byte record as the reference. Decoding keeps the
 * optional reserved field, skips unknown fields, and reports missing required fields or malformed
 * bytes in its error message.
 */
#include "naming/name_node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace naming {
namespace {

using ::testing::HasSubstr;

// ip 10.0.0.5, port 9000.
const std::string kExample("\x0A\x08" "10.0.0.5" "\x50\xA8\x46", 13);

TEST(NameNodeTest, EncodesTheThirteenByteExample) {
  EXPECT_EQ(EncodeNameNode("10.0.0.5", 9000), kExample);
}

TEST(NameNodeTest, DecodesTheThirteenByteExample) {
  auto node = DecodeNameNode(kExample);
  ASSERT_TRUE(node.ok()) << node.status();
  EXPECT_EQ((*node)->ip(), "10.0.0.5");
  EXPECT_EQ((*node)->port(), 9000u);
  EXPECT_FALSE((*node)->has_reserved());
}

TEST(NameNodeTest, KeepsReservedAndSkipsUnknownFields) {
  // reserved (A2 01) "ab", then an unknown varint field 3 (0x18) = 7.
  std::string data = kExample + std::string("\xA2\x01\x02" "ab" "\x18\x07", 7);
  auto node = DecodeNameNode(data);
  ASSERT_TRUE(node.ok()) << node.status();
  EXPECT_EQ((*node)->ip(), "10.0.0.5");
  EXPECT_EQ((*node)->port(), 9000u);
  EXPECT_EQ((*node)->reserved(), "ab");
}

TEST(NameNodeTest, RejectsIncompleteOrBrokenRecords) {
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  };
  const Case cases[] = {
      {"no port", std::string("\x0A\x08" "10.0.0.5", 10), "missing required fields: port"},
      {"no ip", std::string("\x50\xA8\x46", 3), "missing required fields: ip"},
      {"empty", std::string(), "missing required fields: ip, port"},
      {"cut in the ip", kExample.substr(0, 6), "invalid encoding"},
      {"not a record", std::string("\xFF\xFF\xFF", 3), "invalid encoding"},
  };
  // Empty input decodes as a record missing both required fields, while truncated or garbage bytes
  // fail as invalid encoding; each check matches only a substring of the message.
  for (const Case& c : cases) {
    auto node = DecodeNameNode(c.data);
    ASSERT_FALSE(node.ok()) << c.name;
    EXPECT_THAT(std::string(node.status().message()), HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace naming
