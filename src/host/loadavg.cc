/*
 * Reads the three load averages, which are the first three words of /proc/loadavg; LoadAvg reads
 * the file and hands its text to ParseLoadavg.
 */
#include "host/loadavg.h"

#include <string>

#include "core/file.h"
#include "core/text.h"
#include "host/number.h"
#include "host/root.h"

namespace host {

absl::StatusOr<Loadavg> ParseLoadavg(std::string_view text) {
  // Trimming drops the trailing newline; words after the third (running/total and last pid) are
  // ignored.
  std::vector<std::string_view> words = core::Fields(core::TrimSpace(text));
  if (words.size() < 3) {
    return absl::InvalidArgumentError("unexpected /proc/loadavg content: \"" +
                                      std::string(core::TrimSpace(text)) + "\"");
  }
  Loadavg l;
  double* slots[] = {&l.Avg1min, &l.Avg5min, &l.Avg15min};
  for (int i = 0; i < 3; ++i) {
    absl::StatusOr<double> v = ParseFloat(words[i]);
    // Stops at the first word that is not a number and returns ParseFloat's error.
    if (!v.ok()) return v.status();
    *slots[i] = *v;
  }
  return l;
}

absl::StatusOr<Loadavg> LoadAvg(std::string_view root) {
  absl::StatusOr<std::string> text = core::ToString(HostPath(root, "/proc/loadavg"));
  if (!text.ok()) return text.status();
  return ParseLoadavg(*text);
}

}  // namespace host
