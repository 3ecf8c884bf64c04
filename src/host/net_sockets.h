// Reader of the kernel's socket tables /proc/net/tcp, tcp6, udp and udp6: the local
// port and state of every TCP and UDP socket of the agent's network namespace, in
// one pass. These tables hold what `ss -tan` and `ss -tlnua` list (the tool asks the
// same kernel tables over netlink), so the port check and the TCP state summary are
// answered from one read instead of one pipeline per port. Pure parsing plus reads
// under a root; safe for concurrent use.
//
// File grammar (every file of the four):
//   header = "sl" ... "\n"                                   ; first line, skipped
//   line   = WSP slot ":" WSP local WSP remote WSP state ...  ; more words follow
//   local  = hex-address ":" hex-port                        ; 8 hex digits (IPv4) or 32 (IPv6)
//   state  = 2 hex digits, the kernel's TCP state number (UDP uses 01 connected, 07 unbound)
// A line whose words do not read is skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace host {

struct SocketEntry {
  uint16_t LocalPort = 0;
  uint8_t State = 0;  // kernel TCP state number, 1 (established) to 12

  bool operator==(const SocketEntry&) const = default;
};

// One read of the four tables; IPv4 and IPv6 sockets together.
struct SocketDump {
  std::vector<SocketEntry> Tcp;
  std::vector<SocketEntry> Udp;
};

// The entries of one table's text.
std::vector<SocketEntry> ParseProcNetSockets(std::string_view text);

// The state name `ss` prints for a kernel state number: "ESTAB", "SYN-SENT",
// "SYN-RECV", "FIN-WAIT-1", "FIN-WAIT-2", "TIME-WAIT", "UNCONN", "CLOSE-WAIT",
// "LAST-ACK", "LISTEN", "CLOSING"; a pending connection request (12) reads as
// "SYN-RECV", as ss shows it; any other number "UNKNOWN".
std::string_view SsStateName(uint8_t state);

// Sockets, TCP and UDP in any state, whose local port is `port`: the number of lines
// the port pipeline counts. A port of 0 or above 65535 never matches (ss prints an
// unbound port as "*").
int64_t CountLocalPort(const SocketDump& dump, uint32_t port);

// The TCP sockets counted by ss state name, as the summary pipeline prints them.
std::map<std::string, int64_t> TcpStateCounts(const SocketDump& dump);

// Reads <root>/proc/net/{tcp,tcp6,udp,udp6}. The IPv6 tables are missing when the
// kernel runs without IPv6; that is no error. Errors: the read error of the tcp or
// udp table, or of an IPv6 table that exists but cannot be read.
absl::StatusOr<SocketDump> ReadSockets(std::string_view root);

}  // namespace host
