/*
 * Parses the kernel's per-socket tables into local-port and state pairs, then answers the port
 * count and the TCP state summary from that one read. ReadSockets walks four tables in a fixed
 * order, each through ReadTable, which reads the file under the root and appends the entries from
 * ParseProcNetSockets to the Tcp or Udp vector of a single SocketDump, so IPv4 and IPv6 sockets
 * share each vector. CountLocalPort and TcpStateCounts only scan a finished dump, so one read can
 * serve many queries.
 */
#include "host/net_sockets.h"

#include <charconv>

#include "core/file.h"
#include "core/text.h"
#include "host/root.h"

namespace host {
namespace {

// Whole word of hex digits into `out`; false when it does not read or overflows.
template <typename T>
bool ParseHex(std::string_view word, T& out) {
  if (word.empty()) return false;
  // Base 16 straight into T, so "1F90" gives port 8080; "10000" does not fit a uint16_t and fails
  // as out of range, and the line is skipped.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out, 16);
  // The end check refuses a word with trailing junk such as "1F9Z", which from_chars alone would
  // read as 0x1F9.
  return ec == std::errc() && end == word.data() + word.size();
}

absl::Status ReadTable(std::string_view root, std::string_view name, bool optional,
                       std::vector<SocketEntry>& into) {
  const std::string path = HostPath(root, std::string("/proc/net/") + std::string(name));
  absl::StatusOr<std::string> text = core::ToString(path);
  if (!text.ok()) {
    // Existence is checked only after a failed read, so only a missing IPv6 table is forgiven,
    // while an existing one that cannot be read still fails.
    if (optional && !core::IsExist(path)) return absl::OkStatus();
    return text.status();
  }
  std::vector<SocketEntry> entries = ParseProcNetSockets(*text);
  // Appended, not assigned, because tcp and tcp6 both land in dump.Tcp; the table order in
  // ReadSockets puts IPv4 entries before IPv6 ones.
  into.insert(into.end(), entries.begin(), entries.end());
  return absl::OkStatus();
}

}  // namespace

std::vector<SocketEntry> ParseProcNetSockets(std::string_view text) {
  std::vector<SocketEntry> entries;
  // The first line is dropped whatever it holds, so a text with no header loses its first socket.
  bool header = true;
  core::ForEachLine(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return true;
    }
    std::vector<std::string_view> words = core::Fields(line);
    // Words are slot, local, remote and state at least; the slot word such as "0:" must end in a
    // colon.
    if (words.size() < 4 || !words[0].ends_with(':')) return true;
    const std::string_view local = words[1];
    // The last colon splits "0100007F:1F90" into address "0100007F" (8 digits, IPv4) and port
    // "1F90".
    const size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view address = local.substr(0, colon);
    // The address is only measured, never decoded; its length alone tells IPv4 from IPv6.
    if (address.size() != 8 && address.size() != 32) return true;
    SocketEntry e;
    if (!ParseHex(local.substr(colon + 1), e.LocalPort)) return true;
    // Exactly two hex digits, so "0A" reads as 10, which SsStateName shows as LISTEN.
    if (words[3].size() != 2 || !ParseHex(words[3], e.State)) return true;
    entries.push_back(e);
    return true;
  });
  return entries;
}

std::string_view SsStateName(uint8_t state) {
  switch (state) {
    case 1: return "ESTAB";
    case 2: return "SYN-SENT";
    case 3: return "SYN-RECV";
    case 4: return "FIN-WAIT-1";
    case 5: return "FIN-WAIT-2";
    case 6: return "TIME-WAIT";
    case 7: return "UNCONN";
    case 8: return "CLOSE-WAIT";
    case 9: return "LAST-ACK";
    case 10: return "LISTEN";
    case 11: return "CLOSING";
    case 12: return "SYN-RECV";
    default: return "UNKNOWN";
  }
}

int64_t CountLocalPort(const SocketDump& dump, uint32_t port) {
  // Without this guard, port 0 would count every entry that holds port 0.
  if (port == 0 || port > 65535) return 0;
  int64_t n = 0;
  for (const std::vector<SocketEntry>* table : {&dump.Tcp, &dump.Udp}) {
    for (const SocketEntry& e : *table) n += e.LocalPort == port ? 1 : 0;
  }
  return n;
}

std::map<std::string, int64_t> TcpStateCounts(const SocketDump& dump) {
  std::map<std::string, int64_t> counts;
  // Counted by name, not by number, so states 3 and 12 both add to "SYN-RECV" and every unlisted
  // number adds to "UNKNOWN"; the map yields names in sorted order.
  for (const SocketEntry& e : dump.Tcp) ++counts[std::string(SsStateName(e.State))];
  return counts;
}

absl::StatusOr<SocketDump> ReadSockets(std::string_view root) {
  SocketDump dump;
  struct Table {
    std::string_view name;
    bool optional;
    std::vector<SocketEntry>* into;
  };
  const Table tables[] = {{"tcp", false, &dump.Tcp},
                          {"tcp6", true, &dump.Tcp},
                          {"udp", false, &dump.Udp},
                          {"udp6", true, &dump.Udp}};
  for (const Table& t : tables) {
    // The first failing table ends the read and the partly filled dump is discarded.
    if (absl::Status s = ReadTable(root, t.name, t.optional, *t.into); !s.ok()) return s;
  }
  return dump;
}

}  // namespace host
