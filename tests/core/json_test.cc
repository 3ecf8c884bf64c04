/*
 * Tests the JSON encoder and decoder used for configuration and metric records. It covers string
 * escaping, float formatting, leaving out empty MetricValue members, NaN refusal, key order for
 * maps, and decoding lists of records with keys in any case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_decode.h"
#include "core/json_encode.h"
#include "metrics/metric_value.h"

namespace core::json {
namespace {

TEST(JsonEncodeTest, StringsAreEscapedForHtmlAndControlBytes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"l1\nl2\tx\r", R"("l1\nl2\tx\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonEncodeTest, FloatsUseShortestFormsWithExponentOutsideTheDecimalRange) {
  struct Case {
    double v;
    std::string want;
  };
  // Plain decimals run up to 1e20; 1e21 switches to an exponent. Small values stay plain down to
  // 1e-6, and 1e-7 switches. The exponent has no leading zeros and a '+' when positive.
  const std::vector<Case> cases = {
      {0, "0"},          {2, "2"},          {-1.5, "-1.5"},         {12.3, "12.3"},
      {1e20, "100000000000000000000"},      {1e21, "1e+21"},        {1e-6, "0.000001"},
      {1e-7, "1e-7"},    {1.5e-10, "1.5e-10"}, {123456789.125, "123456789.125"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendDouble(out, c.v));
    EXPECT_EQ(out, c.want) << c.v;
  }
  std::string out;
  // NaN and infinity are refused: each returns false and appends nothing, so out is still empty
  // after both.
  EXPECT_FALSE(AppendDouble(out, std::nan("")));
  EXPECT_FALSE(AppendDouble(out, std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(out.empty());
}

TEST(JsonEncodeTest, MetricValueLeavesOutEmptyMembersAndRoundTrips) {
  metrics::MetricValue mv;
  mv.Metric = "sys.host.cpu.usage";
  mv.Endpoint = "10.0.0.1";
  mv.Timestamp = 1700000000;
  mv.MetricType = "gauge";
  mv.Frequency = 60;
  // Tags and Value are unset here and left out. Once set, an encode-then-decode gives back an
  // equal record.
  EXPECT_EQ(Encode(mv),
            R"({"Metric":"sys.host.cpu.usage","Endpoint":"10.0.0.1","Timestamp":1700000000,)"
            R"("MetricType":"gauge","Frequency":60})");
  mv.Tags = "cpu=cpu0";
  mv.Value = 44.4;
  metrics::MetricValue back;
  ASSERT_TRUE(Decode(Encode(mv), &back).ok());
  EXPECT_EQ(back, mv);
  mv.Value = std::nan("");
  // A NaN Value makes the whole record encode to an empty string.
  EXPECT_EQ(Encode(mv), "");
}

TEST(JsonEncodeTest, TablesAreSortedByKey) {
  std::map<std::string, int64_t> table = {{"b", 2}, {"a", 1}, {"B", 3}};
  // std::map orders keys by byte value, so "B" comes before "a".
  EXPECT_EQ(Encode(table), R"({"B":3,"a":1,"b":2})");
}

TEST(JsonDecodeTest, ListsOfRecordsDecodeWithFoldedKeys) {
  std::vector<metrics::MetricValue> values;
  // Keys match in any case. The second record names only Metric, and its other members keep their
  // defaults.
  ASSERT_TRUE(Decode(R"([{"metric":"a","VALUE":1.25,"timestamp":5},{"Metric":"b"}])", &values)
                  .ok());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].Metric, "a");
  EXPECT_EQ(values[0].Value, 1.25);
  EXPECT_EQ(values[0].Timestamp, 5);
  EXPECT_EQ(values[1].Metric, "b");
  auto bad = Decode(R"([{"Metric":"a","Timestamp":"now"}])", &values);
  // Inside a list element the error names just the member, with no path before it.
  EXPECT_EQ(bad.message(), "json: cannot unmarshal string into field Timestamp of type int64");
}

}  // namespace
}  // namespace core::json
