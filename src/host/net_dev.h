// Reader of /proc/net/dev and of each interface's link speed in
// /sys/class/net/<iface>/speed. Pure parsing plus reads under a root; safe for
// concurrent use.
//
// Line (after two header lines without ":"):
//   iface ":" rx_bytes rx_packets rx_errs rx_drop rx_fifo rx_frame rx_compressed
//             rx_multicast tx_bytes tx_packets tx_errs tx_drop tx_fifo tx_colls
//             tx_carrier tx_compressed
// The speed file holds megabits per second; -1 (link down) or an unreadable file
// (virtual interfaces) means unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "core/clock.h"

namespace host {

struct NetIf {
  std::string Iface;
  int64_t InBytes = 0;
  int64_t InPackages = 0;
  int64_t InErrors = 0;
  int64_t InDropped = 0;
  int64_t InFifoErrs = 0;
  int64_t InFrameErrs = 0;
  int64_t InCompressed = 0;
  int64_t InMulticast = 0;
  int64_t OutBytes = 0;
  int64_t OutPackages = 0;
  int64_t OutErrors = 0;
  int64_t OutDropped = 0;
  int64_t OutFifoErrs = 0;
  int64_t OutCollisions = 0;
  int64_t OutCarrierErrs = 0;
  int64_t OutCompressed = 0;
  int64_t TotalBytes = 0;
  int64_t TotalPackages = 0;
  int64_t TotalErrors = 0;
  int64_t TotalDropped = 0;
  int64_t SpeedBits = 0;  // link speed in bits per second, 0 when unknown
  core::SystemTime TS;    // when this interface was read

  bool operator==(const NetIf&) const = default;
};

// The interfaces of `text` whose name begins with one of `prefixes` (all when the
// list is empty), whose line has exactly 16 counters, and that have sent or
// received a packet. A counter that does not parse counts as 0. Speed and TS are
// left for the caller.
std::vector<NetIf> ParseNetDev(std::string_view text, const std::vector<std::string>& prefixes);

// Link speed in bits per second from the text of a speed file: 0 when it does not
// parse or is not positive.
int64_t ParseSpeedBits(std::string_view text);

// Reads <root>/proc/net/dev and each admitted interface's speed file; TS is taken
// after the speed file of each interface. Error: the read error of /proc/net/dev.
absl::StatusOr<std::vector<NetIf>> NetIfs(std::string_view root,
                                          const std::vector<std::string>& prefixes);

}  // namespace host
