// The consistent-hash ring that assigns a host to one heartbeat server. Each
// address owns 20 points: the CRC-32 (IEEE) checksums of "0" + address, "1" +
// address, ..., "19" + address. A key is owned by the first point strictly above
// its own CRC-32, wrapping past the highest point to the lowest. While the set of
// addresses stays the same a key always lands on the same address. Pure functions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace delivery {

inline constexpr int kRingPointsPerAddr = 20;

// CRC-32 with the IEEE polynomial, as zlib computes it.
uint32_t Crc32(std::string_view data);

// The owner of `key` on a ring built from `addrs`. Error "empty hash ring" when
// `addrs` is empty. Where two addresses share a point, the smaller address keeps it.
absl::StatusOr<std::string> PickFromRing(const std::set<std::string>& addrs,
                                         std::string_view key);

}  // namespace delivery
