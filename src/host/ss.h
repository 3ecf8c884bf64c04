// Socket figures: whether anything uses a local port, and how many TCP connections
// are in each state. Read from the kernel's socket tables (host/net_sockets.h); the
// `ss` pipelines, run through the command runner, stand in when those tables cannot
// be read, and their outputs are parsed by the pure functions here. Safe for
// concurrent use.
//
// Port pipeline output:    count "\n"                   (wc -l of the matching lines)
// Summary pipeline output: *( state " " count "\n" )    (one line per state, any order)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace host {

// Counts the TCP and UDP sockets, listening or not, whose local address (the
// second-to-last column of the numeric listing) ends in ":<port>".
std::string PortPipeline(uint32_t port);

// The number printed by the port pipeline, white space trimmed; 0 when it is not a
// number.
double ParsePortCount(std::string_view out);

// Counts the TCP sockets by state (the first column of `ss -tan`).
inline constexpr std::string_view kSocketSummaryPipeline =
    "ss -tan|awk 'NR>1{++S[$1]}END{for (a in S) print a,S[a]}'";

// The states the agent reports.
inline constexpr std::string_view kEstab = "ESTAB";
inline constexpr std::string_view kTimeWait = "TIME-WAIT";
inline constexpr std::string_view kCloseWait = "CLOSE-WAIT";

// ESTAB, TIME-WAIT and CLOSE-WAIT with their counts from the summary pipeline's
// output, each 0 unless a line gives it. A line is taken when it begins with one of
// the three names and has a second field; a count that is not a number reads 0.
std::map<std::string, int64_t> ParseSocketStatSummary(std::string_view out);

// The three states from the socket tables under `root`, each 0 unless present. When
// the tables cannot be read, notes the fall-back (host/native_fallback.h) and gives
// SocketStatSummaryByPipeline().
absl::StatusOr<std::map<std::string, int64_t>> SocketStatSummaryAt(std::string_view root);
// The same on this host.
absl::StatusOr<std::map<std::string, int64_t>> SocketStatSummary();

// Runs the summary pipeline (time-out 3 s) and parses its output. On a time-out logs
// ERROR "[sys][SocketStatSummary] exec cmd:<pipeline> timeout, killed" and parses
// what was read; on a runner error logs ERROR "[sys][SocketStatSummary] exec
// cmd:<pipeline> failed, error:<error>" and returns that error.
absl::StatusOr<std::map<std::string, int64_t>> SocketStatSummaryByPipeline();

}  // namespace host
