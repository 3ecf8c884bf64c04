/*
 * Tests the body decoders without a server. DecodeUpdateBody reads the list as numbers and then as
 * texts; it reports kMixedTypes when numbers and texts meet and kNotNumberOrText for any other
 * failure. The mini-host heartbeat and process decoders take null as an empty body.
 */
#include "api/push_request.h"

#include <gtest/gtest.h>

#include "api/mini_host.h"

namespace api {
namespace {

TEST(PushRequestTest, UpdateBodyReadsNumbersThenTexts) {
  struct Case {
    const char* body;
    UpdateBodyError error;
    bool is_text;
    size_t count;
  } cases[] = {
      {R"([{"Metric":"a.b.c","Endpoint":"e","Value":1.5}] [not read)", UpdateBodyError::kNone,
       false, 1},
      {R"( null )", UpdateBodyError::kNone, false, 0},
      {R"([{"Metric":"a","Endpoint":"e","Value":"up"},{"Value":"down"}])", UpdateBodyError::kNone,
       true, 2},
      // A text Value beside a numeric one: neither reading takes the list.
      {R"([{"Value":"up"},{"Value":2}])", UpdateBodyError::kMixedTypes, false, 0},
      // A syntax error after the text Value outranks it.
      {R"([{"Value":"up"},)", UpdateBodyError::kNotNumberOrText, false, 0},
      {R"([{"Timestamp":"x"}])", UpdateBodyError::kNotNumberOrText, false, 0},
      {R"({"Value":1})", UpdateBodyError::kNotNumberOrText, false, 0},
  };
  // Only the vector matching is_text is counted, so a numeric case checks values and a text case
  // checks texts.
  for (const Case& c : cases) {
    UpdateBody got = DecodeUpdateBody(c.body);
    EXPECT_EQ(got.error, c.error) << c.body;
    EXPECT_EQ(got.is_text, c.is_text) << c.body;
    EXPECT_EQ(c.is_text ? got.texts.size() : got.values.size(), c.count) << c.body;
  }
  // Key matching ignores case: "metric" and "VALUE" fill Metric and Value.
  UpdateBody numbers = DecodeUpdateBody(R"([{"metric":"a.b.c","VALUE":-2.25,"Timestamp":7}])");
  ASSERT_EQ(numbers.values.size(), 1u);
  EXPECT_EQ(numbers.values[0].Metric, "a.b.c");
  EXPECT_EQ(numbers.values[0].Value, -2.25);
  EXPECT_EQ(numbers.values[0].Timestamp, 7);
  UpdateBody texts = DecodeUpdateBody(R"([{"Metric":"m","Endpoint":"e","Value":"up"}])");
  ASSERT_EQ(texts.texts.size(), 1u);
  EXPECT_EQ(texts.texts[0].Value, "up");
}

TEST(PushRequestTest, MiniHostBodies) {
  EXPECT_EQ(DecodeMiniHeartbeat(R"({"count":3,"Ip":"x"})").value_or(-1), 3);
  // A null heartbeat body counts as zero, and a fractional count fails.
  EXPECT_EQ(DecodeMiniHeartbeat("null").value_or(-1), 0);
  EXPECT_FALSE(DecodeMiniHeartbeat(R"({"Count":1.5})").ok());
  EXPECT_TRUE(DecodeMiniProcessRequest(R"({"Ip":"10.0.0.3","AgentVersion":"1"})").ok());
  EXPECT_TRUE(DecodeMiniProcessRequest("null").ok());
  EXPECT_FALSE(DecodeMiniProcessRequest(R"({"Ip":3})").ok());
}

}  // namespace
}  // namespace api
