/*
 * Checks the spool line codec, in which AppendSpoolRecord writes one value as a compact JSON
 * object plus a line feed and DecodeSpoolRecord reads such a line back. Both are held to the
 * agent's general JSON code. The writer must produce byte for byte what core::json::Encode gives.
 * The reader must accept, reject and report exactly as core::json::Decode does. A value that
 * cannot be written still adds a line feed, so it takes one line in the file like any other value.
 */
#include "delivery/spool_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_decode.h"
#include "core/json_encode.h"
#include "delivery/delivery_fixture.h"

namespace delivery {
namespace {

TEST(SpoolRecord, WritesTheCompactJsonFormAndALineFeed) {
  std::string out;
  // The fixture's Value(1) fills every member, so the expected text shows the member order
  // (Metric, Endpoint, Tags, Value, Timestamp, MetricType, Frequency) and that 1.5 prints without
  // trailing zeros.
  EXPECT_TRUE(AppendSpoolRecord(out, Value(1)));
  EXPECT_EQ(out,
            "{\"Metric\":\"sys.host.cpu.usage\",\"Endpoint\":\"10.1.2.3\",\"Tags\":\"cpu=cpu1\","
            "\"Value\":1.5,\"Timestamp\":1700000000,\"MetricType\":\"gauge\",\"Frequency\":60}\n");
}

TEST(SpoolRecord, LeavesOutEmptyMembersAndEscapesMarkup) {
  metrics::MetricValue v;
  v.Metric = "a<b>&\"c\"";
  v.Value = 2;
  std::string out;
  EXPECT_TRUE(AppendSpoolRecord(out, v));
  EXPECT_EQ(out, "{\"Metric\":\"a\\u003cb\\u003e\\u0026\\\"c\\\"\",\"Value\":2}\n");
}

TEST(SpoolRecord, WritesWhatTheAgentEncoderWrites) {
  std::vector<metrics::MetricValue> cases;
  cases.push_back(metrics::MetricValue{});
  cases.push_back(Value(3));
  // The texts cover quotes and backslashes, markup, control characters, an empty string, and byte
  // sequences outside plain ASCII including invalid and truncated ones, so each escaping path is
  // compared with the encoder.
  const char* const texts[] = {"plain",
                               "",
                               "a\"b\\c",
                               "<tag>&",
                               "tab\there\nline",
                               "\x01\x1f\x7f",
                               "\xe4\xb8\xad\xe6\x96\x87",
                               "bad\xff\xfeutf8",
                               "\xe2\x80\xa8sep",
                               "cut\xe4\xb8"};
  for (const char* t : texts) {
    metrics::MetricValue v = Value(1);
    v.Metric = t;
    v.Tags = std::string("k=") + t;
    v.Endpoint = t;
    v.MetricType = t;
    cases.push_back(v);
  }
  // The doubles cover signed zero, very large and very small magnitudes, the smallest subnormal
  // and the largest finite double; Timestamp -1 checks that a negative integer member is still
  // written.
  for (double d : {0.0, -0.0, 1.0, -2.5, 1e21, 1e-7, 123456.789, 5e-324, 1.7976931348623157e308}) {
    metrics::MetricValue v;
    v.Value = d;
    v.Timestamp = -1;
    cases.push_back(v);
  }
  for (const metrics::MetricValue& v : cases) {
    std::string out;
    ASSERT_TRUE(AppendSpoolRecord(out, v));
    EXPECT_EQ(out, core::json::Encode(v) + "\n");
  }
}

TEST(SpoolRecord, NonFiniteValueBecomesAnEmptyLine) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    metrics::MetricValue v = Value(1);
    v.Value = bad;
    // out starts non-empty to show the function appends rather than replaces, and on failure adds
    // only the line feed.
    std::string out = "x";
    EXPECT_FALSE(AppendSpoolRecord(out, v));
    EXPECT_EQ(out, "x\n");
  }
}

TEST(SpoolRecord, RoundTripsWhatItWrites) {
  metrics::MetricValue v = Value(7);
  v.Tags = "path=/data,\tnote=\"x\" \xe4\xb8\xad";
  v.Value = -1.25e-9;
  v.Frequency = -5;
  std::string out;
  ASSERT_TRUE(AppendSpoolRecord(out, v));
  // The line feed is dropped so the decoder gets the line as a line splitter would hand it over.
  out.pop_back();
  metrics::MetricValue back;
  ASSERT_TRUE(DecodeSpoolRecord(out, &back).ok());
  EXPECT_EQ(back, v);
}

TEST(SpoolRecord, ReadsLikeTheBinder) {
  struct Case {
    std::string line;
    metrics::MetricValue want;
  };
  metrics::MetricValue lower;
  lower.Metric = "m";
  lower.Value = 2;
  lower.Timestamp = 5;
  metrics::MetricValue last;
  last.Metric = "b";
  metrics::MetricValue escaped;
  escaped.Metric = "a<b\"c";
  escaped.Tags = "\xc3\xa9";
  const Case cases[] = {
      {"{\"metric\":\"m\",\"VALUE\":2,\"timestamp\":5}", lower},
      {" {\"Metric\":\"m\",\"Extra\":[1,{\"a\":2}],\"Value\":2,\"Timestamp\":5} ", lower},
      {"{\"Metric\":\"m\",\"Endpoint\":null,\"Value\":2,\"Timestamp\":5}", lower},
      {"{\"Metric\":\"a\",\"metric\":\"b\"}", last},
      {"{\"Metric\":\"a\\u003cb\\\"c\",\"Tags\":\"\\u00e9\"}", escaped},
      {"{}", metrics::MetricValue{}},
  };
  for (const Case& c : cases) {
    metrics::MetricValue got;
    absl::Status st = DecodeSpoolRecord(c.line, &got);
    EXPECT_TRUE(st.ok()) << c.line << ": " << st;
    EXPECT_EQ(got, c.want) << c.line;
  }
}

TEST(SpoolRecord, ErrorsAreTheBindersErrors) {
  const std::string lines[] = {
      "",
      "{\"Metric\":5}",
      "{\"Value\":\"1\"}",
      "{\"Timestamp\":1.5}",
      "{\"Frequency\":1e3}",
      "{\"Timestamp\":99999999999999999999}",
      "{\"Metric\":\"a\"} x",
      "{\"Metric\":\"a\"",
      "[1,2]",
      "{\"Metric\":\"a\",}",
  };
  for (const std::string& line : lines) {
    metrics::MetricValue got, binder;
    absl::Status st = DecodeSpoolRecord(line, &got);
    // The binder's status, message included, is the reference; ASSERT_FALSE first makes sure the
    // line really is invalid, so two successes are never compared.
    absl::Status want = core::json::Decode(line, &binder);
    ASSERT_FALSE(want.ok()) << line;
    EXPECT_EQ(st, want) << line;
    // On each of these errors the output stays at its default, so a caller is not handed a
    // half-filled value.
    EXPECT_EQ(got, metrics::MetricValue{}) << line;
  }
}

}  // namespace
}  // namespace delivery
