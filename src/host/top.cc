/*
 * Collects per-process usage from top. TopAt runs the top pipeline, and TopRows keeps up to
 * `limit` rows after the "PID USER" header. For each row TopAt counts the fd entries natively, or
 * through an `ls -f` pipeline when that count fails for a reason other than process exit.
 * ParseTopRow then builds the TopUsage. Names ending in "+" are replaced with the Name line of
 * /proc/<pid>/status.
 */
#include "host/top.h"

#include <chrono>

#include "core/cmd.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "host/native_fallback.h"
#include "host/number.h"
#include "host/process.h"
#include "host/root.h"

namespace host {
namespace {

constexpr size_t kRowFields = 12;
constexpr auto kTimeout = std::chrono::seconds(5);

core::CmdResult RunShell(const std::string& pipeline) {
  return core::CmdRunWithTimeout({{"sh", "-c", pipeline}, false}, kTimeout,
                                 static_cast<int>(core::RandInt(1000)));
}

}  // namespace

std::vector<std::vector<std::string_view>> TopRows(std::string_view out, size_t limit) {
  std::vector<std::vector<std::string_view>> rows;
  bool header_seen = false;
  // The returned rows are string_views into `out`, so `out` must outlive them; TopAt keeps r.out
  // alive through its loop.
  core::ForEachLine(out, [&](std::string_view line) {
    if (!header_seen) {
      header_seen = line.find("PID USER") != std::string_view::npos;
      return true;
    }
    // Returning false stops the walk once `limit` rows are held. Lines up to and including the
    // header are skipped.
    if (rows.size() >= limit) return false;
    std::vector<std::string_view> fields = core::Fields(line);
    // Short lines are skipped, as are rows whose twelfth field is "top", which removes top's own
    // process.
    if (fields.size() < kRowFields || fields[kRowFields - 1] == "top") return true;
    rows.push_back(std::move(fields));
    return true;
  });
  return rows;
}

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string FdCountPipeline(std::string_view pid) {
  // `ls -f` also lists "." and "..", so the count is two more than the open descriptors;
  // CountFdEntries yields the same figure.
  return core::Sprintf("ls -f /proc/%s/fd/|wc -l", pid);
}

std::string NamePipeline(uint32_t pid) {
  return core::Sprintf("grep 'Name:' /proc/%d/status |awk '{print $2}'", pid);
}

absl::StatusOr<TopUsage> ParseTopRow(const std::vector<std::string_view>& row,
                                     std::string_view fd_count_out) {
  if (row.size() < kRowFields) return absl::InvalidArgumentError("top row: too few fields");
  // The fd count is parsed first, so output that is not a number fails the whole row before any
  // row field is read.
  absl::StatusOr<double> file = ParseFloat(core::TrimSpace(fd_count_out));
  if (!file.ok()) return file.status();
  absl::StatusOr<double> pid = ParseFloat(row[0]);
  if (!pid.ok()) return pid.status();
  absl::StatusOr<double> cpu = ParseFloat(row[8]);
  if (!cpu.ok()) return cpu.status();
  absl::StatusOr<double> mem = ParseFloat(row[9]);
  if (!mem.ok()) return mem.status();
  if (!(*pid >= 0 && *pid <= UINT32_MAX)) {
    return absl::InvalidArgumentError("parsing \"" + std::string(row[0]) + "\": value out of range");
  }
  TopUsage u;
  u.Pid = static_cast<uint32_t>(*pid);
  u.Process = std::string(row[11]);
  u.User = std::string(row[1]);
  u.Cpu = *cpu;
  u.Mem = *mem;
  u.File = *file;
  return u;
}

// Every newline is removed, not only the last one: "nginx\n" gives "nginx".
std::string ParseNameOutput(std::string_view out) {
  std::string name;
  for (char c : out) {
    if (c != '\n') name += c;
  }
  return name;
}

std::string postProcessName(std::string name, uint32_t pid) {
  // Only names ending in "+" go to the shell. A failed command or empty output keeps the shortened
  // name.
  if (!name.ends_with('+')) return name;
  const std::string cmd = NamePipeline(pid);
  core::CmdResult r = RunShell(cmd);
  if (r.timed_out) ERRORF("[sys][postProcessName] exec cmd:%s timeout, killed", cmd);
  if (!r.status.ok()) {
    ERRORF("[sys][postProcessName] exec cmd:%s failed, error:%s", cmd, r.status.message());
    return name;
  }
  std::string full = ParseNameOutput(r.out);
  return full.empty() ? name : full;
}

absl::StatusOr<std::vector<TopUsage>> TopAt(std::string_view root) {
  const std::string top_cmd(kTopPipeline);
  core::CmdResult r = RunShell(top_cmd);
  if (r.timed_out) ERRORF("[sys][Top] exec cmd:%s timeout, killed", top_cmd);
  if (!r.status.ok()) {
    ERRORF("[sys][Top] exec cmd:%s failed, error:%s", top_cmd, r.status.message());
    return r.status;
  }
  std::vector<TopUsage> usages;
  for (const std::vector<std::string_view>& row : TopRows(r.out)) {
    // The pid goes into a path and maybe a shell command: only digits may.
    if (!IsDecimal(row[0])) {
      ERRORF("[sys][Top] pid is not a decimal number: %s", row[0]);
      continue;
    }
    absl::StatusOr<int64_t> pid = ParseInt(row[0]);
    // A pid above INT32_MAX, or one ParseInt rejects, gets an error that is not IsProcessGone, so
    // it takes the shell path below.
    absl::StatusOr<int64_t> entries =
        pid.ok() && *pid <= INT32_MAX ? CountFdEntries(root, static_cast<int32_t>(*pid))
                                      : absl::StatusOr<int64_t>(absl::InvalidArgumentError("pid out of range"));
    std::string fd_out;
    if (entries.ok()) {
      fd_out = std::to_string(*entries);
    } else if (IsProcessGone(entries.status())) {
      fd_out = "0";  // what the listing pipeline prints for an ended process
    } else {
      // row[0] has already passed IsDecimal, so only digits reach this command.
      const std::string cmd = FdCountPipeline(row[0]);
      NoteFallback("Top", entries.status(), cmd);
      core::CmdResult fd = RunShell(cmd);
      if (fd.timed_out) ERRORF("[sys][Top] exec cmd:%s timeout, killed", cmd);
      if (!fd.status.ok()) {
        ERRORF("[sys][Top] exec cmd:%s failed, error:%s", cmd, fd.status.message());
        continue;
      }
      fd_out = std::move(fd.out);
    }
    absl::StatusOr<TopUsage> u = ParseTopRow(row, fd_out);
    if (!u.ok()) {
      ERROR("[sys][top] strconv.ParseFloat failed:", u.status());
      continue;
    }
    u->Process = postProcessName(std::move(u->Process), u->Pid);
    usages.push_back(std::move(*u));
  }
  return usages;
}

absl::StatusOr<std::vector<TopUsage>> Top() { return TopAt(kDefaultRoot); }

}  // namespace host
