#include "host/net_dev.h"

#include "core/file.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"

namespace host {
namespace {

bool Admitted(std::string_view name, const std::vector<std::string>& prefixes) {
  if (prefixes.empty()) return true;
  for (const std::string& p : prefixes) {
    if (name.substr(0, p.size()) == p) return true;
  }
  return false;
}

// An interface name is used as a path element; one that could leave
// /sys/class/net is not looked up.
bool SafePathElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::vector<NetIf> ParseNetDev(std::string_view text, const std::vector<std::string>& prefixes) {
  std::vector<NetIf> out;
  core::ForEachLine(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view name = core::TrimSpace(line.substr(0, colon));
    if (!Admitted(name, prefixes)) return true;
    std::vector<std::string_view> w = core::Fields(line.substr(colon + 1));
    if (w.size() != 16) return true;
    if (w[1] == "0" && w[9] == "0") return true;  // never carried a packet
    NetIf n;
    n.Iface = std::string(name);
    int64_t* slots[] = {&n.InBytes,     &n.InPackages,    &n.InErrors,       &n.InDropped,
                        &n.InFifoErrs,  &n.InFrameErrs,   &n.InCompressed,   &n.InMulticast,
                        &n.OutBytes,    &n.OutPackages,   &n.OutErrors,      &n.OutDropped,
                        &n.OutFifoErrs, &n.OutCollisions, &n.OutCarrierErrs, &n.OutCompressed};
    for (size_t i = 0; i < 16; ++i) *slots[i] = ParseInt(w[i]).value_or(0);
    // The kernel's counters are unsigned 64-bit; a value above the signed range
    // parses as 0 above, so these sums cannot overflow.
    n.TotalBytes = n.InBytes + n.OutBytes;
    n.TotalPackages = n.InPackages + n.OutPackages;
    n.TotalErrors = n.InErrors + n.OutErrors;
    n.TotalDropped = n.InDropped + n.OutDropped;
    out.push_back(std::move(n));
    return true;
  });
  return out;
}

int64_t ParseSpeedBits(std::string_view text) {
  absl::StatusOr<int64_t> mbits = ParseInt(core::TrimSpace(text));
  // Links faster than this do not exist; the bound keeps the product in range.
  constexpr int64_t kMaxMbits = int64_t{1} << 40;
  if (!mbits.ok() || *mbits <= 0 || *mbits > kMaxMbits) return 0;
  return *mbits * 1000000;
}

absl::StatusOr<std::vector<NetIf>> NetIfs(std::string_view root,
                                          const std::vector<std::string>& prefixes) {
  absl::StatusOr<std::string> text = core::ToString(HostPath(root, "/proc/net/dev"));
  if (!text.ok()) return text.status();
  std::vector<NetIf> ifs = ParseNetDev(*text, prefixes);
  for (NetIf& n : ifs) {
    if (SafePathElement(n.Iface)) {
      absl::StatusOr<std::string> speed =
          core::ToString(HostPath(root, "/sys/class/net/" + n.Iface + "/speed"));
      if (speed.ok()) n.SpeedBits = ParseSpeedBits(*speed);
    }
    n.TS = core::Now();
  }
  return ifs;
}

}  // namespace host
