/*
 * Tests ValueRoadLiveness, which records when values were last offered and accepted and judges
 * health at a given moment against a window. In these rows, health fails when collection is on and
 * the last offer is older than the window. It also fails when the queue is full and the last
 * accept is older than the window. An age exactly equal to the window still counts as healthy.
 */
#include "core/liveness.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace std::chrono_literals;

// A fixed start time. The object built from it measures both ages from this moment until a mark is
// set.
const SystemTime kStart{std::chrono::seconds(1700000000)};

TEST(ValueRoadLivenessTest, Table) {
  struct Case {
    const char* what;
    Duration since_offer, since_accept;  // how long ago the marks were set
    bool queue_full, collecting, healthy;
  } cases[] = {
      {"values flow", 10s, 10s, false, true, true},
      {"collector loops stalled", 301s, 301s, false, true, false},
      {"no collection configured", 3600s, 3600s, false, false, true},
      {"queue full but draining", 10s, 20s, true, true, true},
      {"queue full and the consumer stuck", 10s, 301s, true, true, false},
      {"queue full, no collection, consumer stuck", 3600s, 301s, true, false, false},
      {"idle queue, consumer waits for values", 10s, 3600s, false, true, true},
      {"exactly at the window", 300s, 300s, true, true, true},
  };
  // Every row is judged one hour after start, with marks placed relative to that moment.
  const SystemTime now = kStart + 1h;
  for (const Case& c : cases) {
    ValueRoadLiveness live(kStart);
    live.Offered(now - c.since_offer);
    live.Accepted(now - c.since_accept);
    EXPECT_EQ(live.Healthy(now, 300s, c.queue_full, c.collecting), c.healthy) << c.what;
  }
}

TEST(ValueRoadLivenessTest, TheFirstWindowCountsFromStart) {
  ValueRoadLiveness live(kStart);
  // At 299 s, with no marks, the accept age counted from start is within 300 s, so a full queue is
  // still healthy.
  EXPECT_TRUE(live.Healthy(kStart + 299s, 300s, true, true));
  // At 301 s the offer age counted from start exceeds the window while collecting, so it is
  // unhealthy.
  EXPECT_FALSE(live.Healthy(kStart + 301s, 300s, false, true));
  // An Offered mark at 301 s brings the offer age back to zero.
  live.Offered(kStart + 301s);
  EXPECT_TRUE(live.Healthy(kStart + 301s, 300s, false, true));
}

}  // namespace
}  // namespace core
