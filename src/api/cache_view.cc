/*
 * Builds the JSON text shown by /api/cache by appending to one string field by field.
 * DiskCacheJson walks the device table and writes each device's pair of readings through
 * AppendDisk, while ProcCacheJson writes the two CPU readings through AppendProc; an absent
 * reading becomes null. Each disk reading's timestamp goes through Rfc3339Nano. No state is kept
 * between calls.
 */
#include "api/cache_view.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "core/json_encode.h"

namespace api {
namespace {

using core::json::AppendString;
using core::json::AppendUint;

void AppendDisk(std::string& out, const host::DiskStats& d) {
  out += "{\"Major\":";
  core::json::AppendInt(out, d.Major);
  out += ",\"Minor\":";
  core::json::AppendInt(out, d.Minor);
  out += ",\"Device\":";
  AppendString(out, d.Device);
  // The counters sit in one table so the output keeps exactly this array's field order; a new
  // counter needs only one entry here.
  const std::pair<const char*, uint64_t> counters[] = {
      {"ReadRequests", d.ReadRequests},   {"ReadMerged", d.ReadMerged},
      {"ReadSectors", d.ReadSectors},     {"MsecRead", d.MsecRead},
      {"WriteRequests", d.WriteRequests}, {"WriteMerged", d.WriteMerged},
      {"WriteSectors", d.WriteSectors},   {"MsecWrite", d.MsecWrite},
      {"IosInProgress", d.IosInProgress}, {"MsecTotal", d.MsecTotal},
      {"MsecWeightedTotal", d.MsecWeightedTotal},
  };
  for (const auto& [name, value] : counters) {
    out += ",\"";
    out += name;
    out += "\":";
    AppendUint(out, value);
  }
  out += ",\"TS\":";
  AppendString(out, Rfc3339Nano(d.TS));
  out += '}';
}

void AppendProc(std::string& out, const std::optional<host::ProcStat>& p) {
  if (!p) {
    out += "null";
    return;
  }
  out += "{\"Cpus\":{";
  // The flag puts commas only between entries, so an empty Cpus map writes {}.
  bool first = true;
  for (const auto& [label, usage] : p->Cpus) {  // ordered by label bytes
    if (!first) out += ',';
    first = false;
    AppendString(out, label);
    out += ':';
    core::json::AppendValue(out, usage);
  }
  out += "},\"Ctxt\":";
  AppendUint(out, p->Ctxt);
  out += ",\"Processes\":";
  AppendUint(out, p->Processes);
  out += ",\"ProcsRunning\":";
  AppendUint(out, p->ProcsRunning);
  out += ",\"ProcsBlocked\":";
  AppendUint(out, p->ProcsBlocked);
  out += '}';
}

}  // namespace

std::string Rfc3339Nano(core::SystemTime t) {
  const auto ns_total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Division truncates toward zero: ns_total = -1500000000 gives secs = -1 and nanos = -500000000,
  // which the step below turns into secs = -2 and nanos = 500000000.
  time_t secs = static_cast<time_t>(ns_total / 1000000000);
  long nanos = static_cast<long>(ns_total % 1000000000);
  if (nanos < 0) {  // before 1970: floor the seconds
    nanos += 1000000000;
    --secs;
  }
  struct tm tm {};
  // localtime_r also fills tm_gmtoff, so the offset written below belongs to the same zone as the
  // date and time.
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (nanos != 0) {
    char frac[16];
    // Nine digits are printed and trailing zeros dropped: nanos = 120000000 gives ".120000000",
    // then ".12".
    std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    // Zone offsets are within ±26 hours.
    const int hours = static_cast<int>(std::labs(off) / 3600 % 100);
    // For off = -19800, hours = 19800 / 3600 = 5 and minutes = 1800 / 60 = 30, giving "-05:30".
    const int minutes = static_cast<int>(std::labs(off) % 3600 / 60);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', hours, minutes);
    out += zone;
  }
  return out;
}

std::string DiskCacheJson(const collect::DiskTable& table) {
  std::string out = "{";
  bool first = true;
  for (const auto& [device, pair] : table) {  // std::map: keys in byte order
    if (!first) out += ',';
    first = false;
    AppendString(out, device);
    out += ":[";
    AppendDisk(out, pair.first);
    out += ',';
    // A device with a single reading writes null as the second element.
    if (pair.second) {
      AppendDisk(out, *pair.second);
    } else {
      out += "null";
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::string ProcCacheJson(
    const std::pair<std::optional<host::ProcStat>, std::optional<host::ProcStat>>& pair) {
  std::string out = "[";
  AppendProc(out, pair.first);
  out += ',';
  AppendProc(out, pair.second);
  out += ']';
  return out;
}

}  // namespace api
