/*
 * Checks the consistent-hash ring that maps a key to one address. Crc32 is tested against fixed
 * values, PickFromRing against a brute-force search over every ring point, and the ring is also
 * checked for keeping choices stable when one address leaves. The brute force rebuilds each point
 * as the Crc32 of the point index followed by the address, with kRingPointsPerAddr points for each
 * address.
 */
#include "delivery/hash_ring.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace delivery {
namespace {

TEST(HashRingTest, Crc32IsIeee) {
  // The standard check value of CRC-32/IEEE.
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  // An empty input hashes to zero, so the empty key used below is still an ordinary ring position.
  EXPECT_EQ(Crc32(""), 0u);
}

TEST(HashRingTest, EmptyRingIsAnError) {
  auto pick = PickFromRing({}, "10.0.0.1");
  ASSERT_FALSE(pick.ok());
  EXPECT_EQ(pick.status().message(), "empty hash ring");
}

TEST(HashRingTest, OwnerIsFirstPointAboveKey) {
  const std::set<std::string> addrs = {"10.0.0.1:9000", "10.0.0.2:9000", "10.0.0.3:9000"};
  // The expected owner by brute force over every point.
  for (const std::string key : {"10.1.2.3", "192.168.1.7", "host-a", ""}) {
    const uint32_t h = Crc32(key);
    // best tracks the smallest point strictly above the key's hash. lowest tracks the smallest
    // point overall, which owns the key when no point lies above it and the ring wraps around.
    uint32_t best = 0, lowest = UINT32_MAX;
    std::string best_addr, lowest_addr;
    bool found = false;
    for (const std::string& addr : addrs) {
      for (int i = 0; i < kRingPointsPerAddr; ++i) {
        const uint32_t p = Crc32(std::to_string(i) + addr);
        // The comparison is strict, so a point equal to the key's hash does not own that key.
        if (p > h && (!found || p < best)) {
          best = p;
          best_addr = addr;
          found = true;
        }
        if (p < lowest) {
          lowest = p;
          lowest_addr = addr;
        }
      }
    }
    auto pick = PickFromRing(addrs, key);
    ASSERT_TRUE(pick.ok());
    // When the key's hash is above every point, found stays false and the expected owner is the
    // wrap-around owner, lowest_addr.
    EXPECT_EQ(*pick, found ? best_addr : lowest_addr) << key;
  }
}

TEST(HashRingTest, SameKeySameAddressAndOnlyRemovedOwnersMove) {
  const std::set<std::string> all = {"10.0.0.1:9000", "10.0.0.2:9000", "10.0.0.3:9000",
                                     "10.0.0.4:9000"};
  std::set<std::string> without_two = all;
  without_two.erase("10.0.0.2:9000");
  std::map<std::string, int> load;
  for (int i = 0; i < 400; ++i) {
    const std::string key = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    const std::string first = *PickFromRing(all, key);
    EXPECT_EQ(*PickFromRing(all, key), first);
    ++load[first];
    const std::string after = *PickFromRing(without_two, key);
    // Removing one address may move only the keys it owned. Every other key must keep its owner,
    // which is the consistent-hashing guarantee.
    if (first != "10.0.0.2:9000") {
      EXPECT_EQ(after, first) << key;
    }
  }
  // Twenty points per address spread the hosts over every server.
  EXPECT_EQ(load.size(), all.size());
}

}  // namespace
}  // namespace delivery
