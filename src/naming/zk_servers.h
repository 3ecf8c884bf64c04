// The servers of a ZooKeeper client: parsing the entries of a connection string,
// resolving them into addresses, the random order in which they are tried, and
// the TCP dial that tells whether a server takes connections at all. Functions
// without shared state, safe for concurrent use.
//
// Entry grammar (no trimming):
//   entry = host [ ":" port ] | "[" v6addr "]" [ ":" port ]
// with port a decimal in 1..65535, default 2181.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace naming {

inline constexpr uint16_t kDefaultZkPort = 2181;

// One server entry of a connection string.
// Errors name the entry: "address <e>: missing port", "address <e>: invalid port",
// "address <e>: too many colons in address", "address <e>: missing host",
// "address <e>: missing ']' in address", "address <e>: missing port in address".
struct ServerEntry {
  std::string host;
  uint16_t port = kDefaultZkPort;
};
absl::StatusOr<ServerEntry> ParseServerEntry(std::string_view entry);

// A resolved server address.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "ip:port" as the C library parses it (last colon ends the host)
};

// Appends every IPv4 and IPv6 address of `entry` to `out`, in the resolver's order.
// Error: "lookup <host>: <resolver message>"; `out` is unchanged then.
absl::Status Resolve(const ServerEntry& entry, std::vector<Endpoint>* out);

// The indices 0..n-1 except `skip`, in random order (core::RandInt).
std::vector<size_t> ShuffledOrder(size_t n, std::optional<size_t> skip = std::nullopt);

// True when `ep` accepts a TCP connection within `timeout`; the connection is
// closed again at once. Gives up early, false, when `wake_fd` becomes readable
// (a client being closed interrupts its dial that way).
bool Dial(const Endpoint& ep, std::chrono::milliseconds timeout, int wake_fd);

}  // namespace naming
