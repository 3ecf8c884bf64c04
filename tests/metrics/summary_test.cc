/*
 * Tests Summary, which reports the 0.5, 0.9 and 0.99 quantiles of recent observations along with
 * an all-time sum and count. Quantiles use only observations younger than kMaxAge, and at most the
 * last kMaxKept of them, while Sum and Count grow with every Observe. test::TestClock supplies
 * time, so Advance can push observations past the age window.
 */
#include "metrics/summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "metrics/promtool.h"
#include "metrics/registry.h"
#include "support/test_clock.h"

namespace metrics {
namespace {

// The empty first two name parts leave the third as the whole metric name, as the expected text
// below shows.
Summary Sizes() {
  return Summary({"", "", "http_request_size_bytes", "sizes"}, {{"handler", "h"}});
}

TEST(SummaryTest, WithoutObservationsShowsNaNQuantilesAndZeroes) {
  test::TestClock clock;
  Registry r;
  Summary s({"", "", "http_request_size_bytes", "The HTTP request sizes in bytes."},
            {{"handler", "prometheus"}});
  ASSERT_TRUE(r.Register(s).ok());
  // With nothing observed, each quantile is NaN and sum and count are 0; the quantile label comes
  // after the constant labels.
  EXPECT_EQ(r.Expose(),
            "# HELP http_request_size_bytes The HTTP request sizes in bytes.\n"
            "# TYPE http_request_size_bytes summary\n"
            "http_request_size_bytes{handler=\"prometheus\",quantile=\"0.5\"} NaN\n"
            "http_request_size_bytes{handler=\"prometheus\",quantile=\"0.9\"} NaN\n"
            "http_request_size_bytes{handler=\"prometheus\",quantile=\"0.99\"} NaN\n"
            "http_request_size_bytes_sum{handler=\"prometheus\"} 0\n"
            "http_request_size_bytes_count{handler=\"prometheus\"} 0\n");
}

TEST(SummaryTest, QuantilesByNearestRank) {
  test::TestClock clock;
  Summary s({"", "", "x", "h"}, {});
  for (int v = 100; v >= 1; --v) s.Observe(v);  // order of arrival does not matter
  // Nearest rank over the values 1 to 100: 0.5 × 100 picks the 50th smallest, 50, and likewise 90
  // and 99.
  EXPECT_EQ(s.Quantile(0.5), 50);
  EXPECT_EQ(s.Quantile(0.9), 90);
  EXPECT_EQ(s.Quantile(0.99), 99);
  EXPECT_EQ(s.Count(), 100u);
  EXPECT_EQ(s.Sum(), 5050);

  Summary one({"", "", "y", "h"}, {});
  one.Observe(7);
  // With one observation, every quantile returns it.
  for (double q : {0.5, 0.9, 0.99}) EXPECT_EQ(one.Quantile(q), 7) << q;
}

TEST(SummaryTest, QuantilesForgetOldObservationsButSumAndCountDoNot) {
  test::TestClock clock(test::TestClock::Mode::kManual);
  Summary s = Sizes();
  s.Observe(1000);
  clock.Advance(Summary::kMaxAge + std::chrono::seconds(1));
  s.Observe(10);
  s.Observe(20);
  // The 1000 is older than kMaxAge, so only 10 and 20 remain and the top quantile is 20, yet Sum
  // still counts it: 1000 + 10 + 20 = 1030.
  EXPECT_EQ(s.Quantile(0.99), 20);
  EXPECT_EQ(s.Count(), 3u);
  EXPECT_EQ(s.Sum(), 1030);
  clock.Advance(Summary::kMaxAge + std::chrono::seconds(1));
  EXPECT_TRUE(std::isnan(s.Quantile(0.5)));  // nothing recent any more
  EXPECT_EQ(s.Count(), 3u);
}

TEST(SummaryTest, KeepsABoundedNumberOfRecentObservations) {
  test::TestClock clock(test::TestClock::Mode::kManual);
  Summary s = Sizes();
  s.Observe(1e9);  // the oldest, pushed out by the ones after it
  for (size_t i = 0; i < Summary::kMaxKept; ++i) s.Observe(1);
  // The kMaxKept ones push out the 1e9, so even the 0.99 quantile is 1, while Count still includes
  // it.
  EXPECT_EQ(s.Quantile(0.99), 1);
  EXPECT_EQ(s.Count(), Summary::kMaxKept + 1);
}

TEST(SummaryTest, PromtoolAcceptsSummariesWithAndWithoutObservations) {
  test::TestClock clock;
  Registry r;
  Summary empty({"", "", "http_response_size_bytes", "The HTTP response sizes in bytes."},
                {{"handler", "prometheus"}});
  Summary used({"", "", "http_request_size_bytes", "The HTTP request sizes in bytes."},
               {{"handler", "prometheus"}});
  ASSERT_TRUE(r.Register(empty).ok());
  ASSERT_TRUE(r.Register(used).ok());
  used.Observe(12.5);
  used.Observe(300);
  std::string text = r.Expose();
  core::CmdResult res = test::PromtoolCheck(text);
  EXPECT_TRUE(res.status.ok()) << res.status << "\n" << res.out << res.err << "\n" << text;
  EXPECT_EQ(res.out + res.err, "");
}

}  // namespace
}  // namespace metrics
