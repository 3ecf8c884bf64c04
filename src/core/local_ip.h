// Discovery of the host's own address when the configuration does not give one:
// first the ListenAddress of the SSH daemon's configuration, then the local end of
// a TCP connection to a ZooKeeper server.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace core {

// True when `ip` holds no "d.d.d.d" group (one to three digits each) anywhere in
// its text, so the address must be discovered. "x999.1.2.3y" holds one.
bool IpNeedsDiscovery(std::string_view ip);

// True for an IPv4 (or IPv4-mapped) address in 10/8, 172.16/12 or 192.168/16;
// false for loopback and link-local addresses and for text that is no address.
bool isPriviteIP(std::string_view ip);

// False for "0.0.0.0", "::", "" and anything isPriviteIP refuses.
bool checkAddr(std::string_view addr);

// The first acceptable address of a line "ListenAddress <addr>" (blanks trimmed at
// both ends, exactly one blank inside) in `path`; NotFound when there is none.
// A read failure is logged at ERROR and gives no address.
absl::StatusOr<std::string> getSSHAddr(const std::string& path = "/etc/ssh/sshd_config");

// Finds the address and stores it in the configuration's `ip`. From the SSH
// configuration when it names one; otherwise from each `zk` server in turn, ten
// attempts each with a 10-second connect time-out and a 6-second pause after every
// failure. Returns an error (the caller decides whether that ends the agent) when
// no server could be reached; the messages of each attempt are written to the
// standard-error log.
absl::Status InitLocalIp(bool verbose, const std::string& sshd_config = "/etc/ssh/sshd_config");

// Opens a TCP connection to "host:port" within `timeout_ms` and gives the local
// address ("a.b.c.d:port" or "[v6]:port") of the connection.
absl::StatusOr<std::string> DialLocalAddr(const std::string& target, int timeout_ms);

// The host part of "host:port": "10.1.2.3:40000" gives "10.1.2.3", "[::1]:40000"
// gives "::1". Text without a port is returned as it is, brackets removed.
std::string HostOfAddr(std::string_view addr);

}  // namespace core
