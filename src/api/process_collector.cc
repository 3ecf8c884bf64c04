/*
 * Reads one process's statistics from its files under /proc beneath a chosen root, as single
 * readings for the self statistics or as metric families for the registry. Two parsers cover the
 * stat and limits fields that host/process.h leaves out. The Get functions each do one fresh read
 * and convert its units. Collect calls the same readers and adds a family only for each reading
 * that succeeded; nothing is kept between calls.
 */
#include "api/process_collector.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "core/clock.h"
#include "core/file.h"
#include "core/text.h"
#include "host/number.h"
#include "host/process.h"
#include "host/root.h"

namespace api {
namespace {

// Path of a per-process file under the reference's root: for pid 42 and "stat", HostPath gets
// "/proc/42/stat".
std::string ProcFile(const ProcessRef& p, std::string_view file) {
  return host::HostPath(p.root, "/proc/" + std::to_string(p.pid) + "/" + std::string(file));
}

absl::StatusOr<StatExtras> ReadStatExtras(const ProcessRef& p) {
  absl::StatusOr<std::string> text = core::ToString(ProcFile(p, "stat"));
  if (!text.ok()) return text.status();
  return ParseStatExtras(*text);
}

void AddOne(std::vector<metrics::MetricFamily>& out, std::string name, std::string help,
            std::string type, double value) {
  metrics::MetricFamily f{std::move(name), std::move(help), std::move(type), {}};
  f.samples.push_back(metrics::Sample{"", {}, value});
  out.push_back(std::move(f));
}

}  // namespace

ProcessRef Self() { return ProcessRef{"/", static_cast<int32_t>(::getpid())}; }

absl::StatusOr<StatExtras> ParseStatExtras(std::string_view text) {
  // The last ")" is searched for because the command name may itself hold ")" and blanks;
  // everything after it splits cleanly on white space.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos || text.find('(') == std::string_view::npos) {
    return absl::InvalidArgumentError("no command name in stat text");
  }
  // Fields after the command name start at field 3 (state).
  std::vector<std::string_view> fields = core::Fields(text.substr(close + 1));
  // Field n (pid and command name being fields 1 and 2) sits at index n - 3 here, so threads is at
  // 17 and vsize at 20.
  constexpr size_t kThreads = 20 - 3, kVsize = 23 - 3;
  // Index 20 must exist, so at least 21 fields must follow the name; the message adds 2 for pid
  // and name to report the full count.
  if (fields.size() <= kVsize) {
    return absl::InvalidArgumentError("stat text has " + std::to_string(fields.size() + 2) +
                                      " fields, want at least 23");
  }
  absl::StatusOr<int64_t> threads = host::ParseInt(fields[kThreads]);
  if (!threads.ok()) return threads.status();
  absl::StatusOr<uint64_t> vsize = host::ParseUint(fields[kVsize]);
  if (!vsize.ok()) return vsize.status();
  return StatExtras{*threads, *vsize};
}

absl::StatusOr<int64_t> ParseMaxOpenFiles(std::string_view text) {
  constexpr std::string_view kName = "Max open files";
  // Starts as the not-found error, which stays the answer when no line matches.
  absl::StatusOr<int64_t> result = absl::NotFoundError("no \"Max open files\" line in limits");
  core::ForEachLine(text, [&](std::string_view line) {
    // The name holds blanks, so it is matched as a prefix and cut off before splitting. In "Max
    // open files 1024 4096 files", the first remaining field, 1024, is the soft limit. The
    // callback returns false once it has handled the matching line.
    if (line.substr(0, kName.size()) != kName) return true;
    std::vector<std::string_view> rest = core::Fields(line.substr(kName.size()));
    if (rest.empty()) {
      result = absl::InvalidArgumentError("\"Max open files\" line without limits");
    } else if (rest[0] == "unlimited") {
      result = -1;
    } else {
      result = host::ParseInt(rest[0]);
    }
    return false;
  });
  return result;
}

absl::StatusOr<int64_t> GetMemUsage(const ProcessRef& p) {
  absl::StatusOr<int64_t> rss = host::ReadRssBytes(p.root, p.pid);
  if (!rss.ok()) return rss.status();
  // Shifting by 20 truncates: 52428800 bytes give 50, and anything under 1 MiB gives 0.
  return *rss >> 20;
}

absl::StatusOr<double> GetCPUPercent(const ProcessRef& p) {
  absl::StatusOr<host::PidStat> stat = host::ReadPidStat(p.root, p.pid);
  if (!stat.ok()) return stat.status();
  absl::StatusOr<int64_t> created_ms = host::ReadCreateTimeMs(p.root, p.pid);
  if (!created_ms.ok()) return created_ms.status();
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::Now().time_since_epoch()).count();
  const double elapsed = static_cast<double>(now_ms - *created_ms) / 1000.0;
  // Guards the division when the clock reads no later than the creation time.
  if (elapsed <= 0) return 0.0;
  // Ticks become seconds through ClockTicks: 250 ticks at 100 a second are 2.5 s, which over 10 s
  // of wall time gives 25.
  const double cpu_seconds =
      static_cast<double>(stat->Utime + stat->Stime) / static_cast<double>(host::ClockTicks());
  return cpu_seconds / elapsed * 100.0;
}

absl::StatusOr<int64_t> GetCreateTime(const ProcessRef& p) {
  absl::StatusOr<int64_t> created_ms = host::ReadCreateTimeMs(p.root, p.pid);
  if (!created_ms.ok()) return created_ms.status();
  // Integer division drops the milliseconds, whereas the start-time family in Collect keeps them.
  return *created_ms / 1000;
}

absl::StatusOr<int64_t> GetThreadCount(const ProcessRef& p) {
  absl::StatusOr<StatExtras> extras = ReadStatExtras(p);
  if (!extras.ok()) return extras.status();
  return extras->Threads;
}

std::vector<std::string> ProcessCollector::FamilyNames() const {
  return {"process_cpu_seconds_total",
          "process_open_fds",
          "process_max_fds",
          "process_virtual_memory_bytes",
          "process_resident_memory_bytes",
          "process_start_time_seconds",
          "process_threads"};
}

void ProcessCollector::Collect(std::vector<metrics::MetricFamily>& out) const {
  const std::string& root = process_.root;
  const int32_t pid = process_.pid;
  // Each reading is independent: a failed read leaves out only its own families.
  if (absl::StatusOr<host::PidStat> stat = host::ReadPidStat(root, pid); stat.ok()) {
    AddOne(
        out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
        "counter",
        static_cast<double>(stat->Utime + stat->Stime) / static_cast<double>(host::ClockTicks()));
    AddOne(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge",
           static_cast<double>(host::RssBytes(*stat, host::PageSize())));
  }
  if (absl::StatusOr<int64_t> fds = host::NumOpenFiles(root, pid); fds.ok()) {
    AddOne(out, "process_open_fds", "Number of open file descriptors.", "gauge",
           static_cast<double>(*fds));
  }
  if (absl::StatusOr<std::string> limits = core::ToString(ProcFile(process_, "limits"));
      limits.ok()) {
    // The -1 that stands for unlimited is filtered out here, as is any parse error.
    if (absl::StatusOr<int64_t> max = ParseMaxOpenFiles(*limits); max.ok() && *max >= 0) {
      AddOne(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge",
             static_cast<double>(*max));
    }
  }
  if (absl::StatusOr<StatExtras> extras = ReadStatExtras(process_); extras.ok()) {
    AddOne(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge",
           static_cast<double>(extras->VirtualBytes));
    AddOne(out, "process_threads", "Number of OS threads in the process.", "gauge",
           static_cast<double>(extras->Threads));
  }
  if (absl::StatusOr<int64_t> created_ms = host::ReadCreateTimeMs(root, pid); created_ms.ok()) {
    AddOne(out, "process_start_time_seconds",
           "Start time of the process since unix epoch in seconds.", "gauge",
           static_cast<double>(*created_ms) / 1000.0);
  }
}

}  // namespace api
