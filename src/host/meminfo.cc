/*
 * Picks selected labels out of /proc/meminfo into Mem and then derives SwapUsed; lines of other
 * shapes or labels are skipped.
 */
#include "host/meminfo.h"

#include "core/file.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"

namespace host {

Mem ParseMeminfo(std::string_view text) {
  Mem m;
  struct Key {
    std::string_view label;
    uint64_t* field;
  };
  const Key keys[] = {{"Buffers:", &m.Buffers},           {"Cached:", &m.Cached},
                      {"MemTotal:", &m.MemTotal},         {"MemFree:", &m.MemFree},
                      {"MemAvailable:", &m.MemAvailable}, {"SwapTotal:", &m.SwapTotal},
                      {"SwapFree:", &m.SwapFree}};
  core::ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> words = core::Fields(line);
    // A line needs exactly a label, a value and a unit; "HugePages_Total: 0" has two words and is
    // skipped.
    if (words.size() != 3) return true;
    for (const Key& k : keys) {
      // Labels are compared whole, colon included, so "Cached:" does not match "SwapCached:".
      if (words[0] != k.label) continue;
      if (absl::StatusOr<uint64_t> n = ParseUint(words[1]); n.ok()) *k.field = *n;
      break;
    }
    return true;
  });
  // Unsigned like the counters; a free figure above the total would wrap, which the
  // kernel never reports.
  m.SwapUsed = m.SwapTotal - m.SwapFree;
  return m;
}

absl::StatusOr<Mem> MemInfo(std::string_view root) {
  absl::StatusOr<std::string> text = core::ToString(HostPath(root, "/proc/meminfo"));
  if (!text.ok()) return text.status();
  return ParseMeminfo(*text);
}

}  // namespace host
