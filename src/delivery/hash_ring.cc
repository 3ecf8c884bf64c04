/*
 * Builds the ring anew on each lookup: every call recomputes all points from the address set,
 * sorts them by checksum and binary-searches for the key's checksum.
 */
#include "delivery/hash_ring.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace delivery {

uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a 32-bit length; feed long inputs in pieces.
  while (!data.empty()) {
    // Each piece is at most 2^30 bytes so that it fits zlib's uInt length; the running crc carries
    // across pieces.
    const uInt n = static_cast<uInt>(std::min<size_t>(data.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

absl::StatusOr<std::string> PickFromRing(const std::set<std::string>& addrs,
                                         std::string_view key) {
  if (addrs.empty()) return absl::NotFoundError("empty hash ring");
  std::vector<std::pair<uint32_t, const std::string*>> points;
  points.reserve(addrs.size() * kRingPointsPerAddr);
  for (const std::string& addr : addrs) {  // ascending, so the smaller address comes first
    for (int i = 0; i < kRingPointsPerAddr; ++i) {
      points.emplace_back(Crc32(std::to_string(i) + addr), &addr);
    }
  }
  // On equal checksums stable_sort keeps insertion order, so the smaller address, pushed first,
  // wins the tie.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const uint32_t h = Crc32(key);
  auto it = std::upper_bound(points.begin(), points.end(), h,
                             [](uint32_t v, const auto& p) { return v < p.first; });
  // A key checksum at or above the highest point wraps to the lowest one.
  if (it == points.end()) it = points.begin();
  return *it->second;
}

}  // namespace delivery
