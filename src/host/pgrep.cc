/*
 * Builds the text each process is matched by and filters process ids by substring, in the manner
 * of pgrep -f. FindByFullCommand lists the ids, reads each cmdline, and reads stat for the command
 * name only when cmdline holds nothing but NUL bytes. FullCommandLine then turns those bytes into
 * the text that is searched.
 */
#include "host/pgrep.h"

#include "core/file.h"
#include "host/process.h"
#include "host/root.h"

namespace host {

std::string FullCommandLine(std::string_view cmdline_bytes, std::string_view comm) {
  while (!cmdline_bytes.empty() && cmdline_bytes.back() == '\0') cmdline_bytes.remove_suffix(1);
  // An all-NUL or empty cmdline with comm "kworker/0:1" gives "[kworker/0:1]".
  if (cmdline_bytes.empty()) return "[" + std::string(comm) + "]";
  std::string line(cmdline_bytes);
  for (char& c : line) {
    if (c == '\0' || c == '\n') c = ' ';
  }
  return line;
}

absl::StatusOr<std::vector<int32_t>> FindByFullCommand(std::string_view root,
                                                       std::string_view text) {
  absl::StatusOr<std::vector<int32_t>> pids = ListPids(root);
  if (!pids.ok()) return pids.status();
  std::vector<int32_t> found;
  for (int32_t pid : *pids) {
    const std::string dir = HostPath(root, "/proc/" + std::to_string(pid));
    absl::StatusOr<std::string> cmdline = core::ToString(dir + "/cmdline");
    std::string comm;
    absl::Status failed = cmdline.status();
    // find_first_not_of also gives npos for an empty file, so empty and all-NUL files both take
    // this path.
    if (cmdline.ok() && cmdline->find_first_not_of('\0') == std::string::npos) {
      // Only a process without arguments needs its command name.
      absl::StatusOr<PidStat> stat = ReadPidStat(root, pid);
      if (stat.ok()) comm = std::move(stat->Comm);
      // The stat result replaces the cmdline status, so a failed stat read decides whether the
      // process is skipped or the whole search fails.
      failed = stat.status();
    }
    if (!failed.ok()) {
      // Gone since the listing: its files vanish with it.
      if (IsProcessGone(failed) || !core::IsExist(dir + "/cmdline")) continue;
      return failed;
    }
    // A plain substring test, so an empty `text` matches every process; ids come out ascending
    // because ListPids sorts them.
    if (FullCommandLine(*cmdline, comm).find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace host
