/*
 * Tests ExpiringCache, a map whose entries expire a set lifetime after their last Set, either the
 * default lifetime or one given for that entry. Expired entries stay held until a sweep on the
 * first call after each sweep interval. The instant test clock moves time only through Advance.
 */
#include "collect/expiring_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_clock.h"

namespace collect {
namespace {

using std::chrono::seconds;

TEST(ExpiringCacheTest, EntriesLiveTheirLifetimeFromTheLastPut) {
  test::TestClock clock(test::TestClock::Mode::kInstant);
  ExpiringCache<std::string, int> cache(seconds(60), seconds(600));
  cache.Set("a", 1);
  cache.Set("b", 2, seconds(10));  // a lifetime of its own
  clock.Advance(seconds(9));
  EXPECT_EQ(cache.Get("b"), 2);
  clock.Advance(seconds(1));
  // At exactly 10 seconds the entry is gone, so a lifetime that has fully passed is no longer
  // served.
  EXPECT_EQ(cache.Get("b"), std::nullopt);
  clock.Advance(seconds(40));
  cache.Set("a", 3);  // renewed: lives 60 s from now
  clock.Advance(seconds(59));
  EXPECT_EQ(cache.Get("a"), 3);
  clock.Advance(seconds(1));
  EXPECT_EQ(cache.Get("a"), std::nullopt);
  EXPECT_EQ(cache.Get("never"), std::nullopt);
}

TEST(ExpiringCacheTest, ExpiredEntriesAreSweptEachInterval) {
  test::TestClock clock(test::TestClock::Mode::kInstant);
  ExpiringCache<int, int> cache(seconds(10), seconds(100));
  for (int i = 0; i < 5; ++i) cache.Set(i, i);
  cache.Set(9, 9, seconds(1000));
  clock.Advance(seconds(99));
  EXPECT_EQ(cache.Get(0), std::nullopt);
  EXPECT_EQ(cache.HeldCount(), 6u);  // expired, not yet swept
  clock.Advance(seconds(1));
  EXPECT_EQ(cache.Get(9), 9);  // the first call after the interval sweeps
  EXPECT_EQ(cache.HeldCount(), 1u);
}

}  // namespace
}  // namespace collect
