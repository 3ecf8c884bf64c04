/*
 * Tests the host number parsers. ParseUint, ParseInt and ParseFloat accept only a whole word of
 * the expected form, and they return a status that quotes the input and says whether the syntax or
 * the range failed.
 */
#include "host/number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace host {
namespace {

TEST(NumberTest, ParseUintTakesWholeDecimalWordsOnly) {
  EXPECT_EQ(*ParseUint("0"), 0u);
  EXPECT_EQ(*ParseUint("18446744073709551615"), UINT64_MAX);
  // 18446744073709551616 is one past UINT64_MAX, so it is the smallest value that must be refused
  // as out of range rather than wrap.
  for (const char* bad : {"", "-1", "+1", "1x", " 1", "1.0", "18446744073709551616"}) {
    EXPECT_FALSE(ParseUint(bad).ok()) << bad;
  }
  EXPECT_EQ(ParseUint("1x").status().message(), "parsing \"1x\": invalid syntax");
  EXPECT_EQ(ParseUint("18446744073709551616").status().message(),
            "parsing \"18446744073709551616\": value out of range");
}

TEST(NumberTest, ParseIntTakesASign) {
  EXPECT_EQ(*ParseInt("-1"), -1);
  EXPECT_EQ(*ParseInt("+42"), 42);
  for (const char* bad : {"", "+", "-", "+-1", "1-rc1", "9223372036854775808"}) {
    EXPECT_FALSE(ParseInt(bad).ok()) << bad;
  }
}

TEST(NumberTest, ParseFloatReadsDecimalsAndSpecialWords) {
  EXPECT_EQ(*ParseFloat("0.88"), 0.88);
  EXPECT_EQ(*ParseFloat("+1e3"), 1000);
  EXPECT_EQ(*ParseFloat("-2.5"), -2.5);
  EXPECT_TRUE(std::isinf(*ParseFloat("infinity")));
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  // "1e999" is well formed but too large for a double, so it fails instead of reading as infinity;
  // only the spelled words give the special values.
  for (const char* bad : {"", "unlimited", "1.2.3", "0.5 ", "1e999"}) {
    EXPECT_FALSE(ParseFloat(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace host
