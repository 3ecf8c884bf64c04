/*
 * Gives TCP state counts and port checks. The state counts come from the kernel socket tables
 * through ReadSockets and TcpStateCounts. When those tables cannot be read, the `ss` summary
 * pipeline runs under sh with a 3 s time-out. The pure parsers turn pipeline output into numbers.
 */
#include "host/ss.h"

#include <chrono>

#include "core/cmd.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "host/native_fallback.h"
#include "host/net_sockets.h"
#include "host/number.h"
#include "host/root.h"

namespace host {

std::string PortPipeline(uint32_t port) {
  // The awk pattern anchors on ":<port>" at the end of the second-to-last column, so port 80
  // matches ":80" but not ":8080".
  return core::Sprintf("ss -tlnua 2>/dev/null|awk '$(NF-1)~/:%d$/'|wc -l", port);
}

double ParsePortCount(std::string_view out) {
  absl::StatusOr<double> n = ParseFloat(core::TrimSpace(out));
  return n.ok() ? *n : 0;
}

std::map<std::string, int64_t> ParseSocketStatSummary(std::string_view out) {
  std::map<std::string, int64_t> counts{
      {std::string(kEstab), 0}, {std::string(kTimeWait), 0}, {std::string(kCloseWait), 0}};
  core::ForEachLine(out, [&](std::string_view line) {
    // A line is credited to the first state name it begins with. A later line for the same state
    // overwrites the earlier count, and lines for other states are ignored.
    for (std::string_view state : {kEstab, kTimeWait, kCloseWait}) {
      if (!line.starts_with(state)) continue;
      std::vector<std::string_view> fields = core::Fields(line);
      if (fields.size() < 2) break;
      absl::StatusOr<int64_t> n = ParseInt(fields[1]);
      counts[std::string(state)] = n.ok() ? *n : 0;
      break;
    }
    return true;
  });
  return counts;
}

absl::StatusOr<std::map<std::string, int64_t>> SocketStatSummaryAt(std::string_view root) {
  absl::StatusOr<SocketDump> dump = ReadSockets(root);
  if (!dump.ok()) {
    NoteFallback("SocketStatSummary", dump.status(), kSocketSummaryPipeline);
    return SocketStatSummaryByPipeline();
  }
  std::map<std::string, int64_t> all = TcpStateCounts(*dump);
  std::map<std::string, int64_t> counts;
  // Only the three reported states are copied, and states absent from the tables read 0.
  for (std::string_view state : {kEstab, kTimeWait, kCloseWait}) {
    auto it = all.find(std::string(state));
    counts[std::string(state)] = it == all.end() ? 0 : it->second;
  }
  return counts;
}

absl::StatusOr<std::map<std::string, int64_t>> SocketStatSummary() {
  return SocketStatSummaryAt(kDefaultRoot);
}

absl::StatusOr<std::map<std::string, int64_t>> SocketStatSummaryByPipeline() {
  const std::string pipeline(kSocketSummaryPipeline);
  // A time-out is logged but not treated as failure here; only an error status from the runner is
  // returned.
  core::CmdResult r = core::CmdRunWithTimeout({{"sh", "-c", pipeline}, false},
                                              std::chrono::seconds(3),
                                              static_cast<int>(core::RandInt(1000)));
  if (r.timed_out) ERRORF("[sys][SocketStatSummary] exec cmd:%s timeout, killed", pipeline);
  if (!r.status.ok()) {
    ERRORF("[sys][SocketStatSummary] exec cmd:%s failed, error:%s", pipeline, r.status.message());
    return r.status;
  }
  return ParseSocketStatSummary(r.out);
}

}  // namespace host
