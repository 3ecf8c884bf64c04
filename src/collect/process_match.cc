/*
 * Decides which listed processes match one watched entry. getInfoByProcName walks the pass's
 * processes and reads each command line only when it is first needed. It caches the result in the
 * PassProcess so later entries reuse it. MatchArgs normalizes the arguments, and MatchesEntry
 * applies the rule for the entry's type, with PathBase giving the command name for type 1.
 */
#include "collect/process_match.h"

#include "core/log.h"
#include "core/text.h"
#include "host/process.h"

namespace collect {

std::vector<PassProcess> PassProcesses(const std::vector<int32_t>& pids) {
  std::vector<PassProcess> out(pids.size());
  for (size_t i = 0; i < pids.size(); ++i) out[i].Pid = pids[i];
  return out;
}

std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  // With no slash the whole text is its own base, as with "nginx".
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> MatchArgs(std::vector<std::string> cmdline) {
  // Only a single-argument command line is split; a line with several arguments is kept as given.
  if (cmdline.size() != 1) return cmdline;
  std::vector<std::string_view> pieces = core::Split(cmdline[0], ' ');
  if (pieces.size() <= 1) return cmdline;
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

bool MatchesEntry(const MonitorProcess& entry, const std::vector<std::string>& args) {
  switch (entry.ProcessType) {
    case 1: {
      // args[0] needs a non-empty list; getInfoByProcName skips empty command lines before
      // calling.
      std::string_view target = PathBase(args[0]);
      DEBUG("getInfoByProcName cmd target", target);
      return target == entry.ProcessName;
    }
    case 2: {
      // Type 2 ignores the first argument, so with nothing after it there is nothing to match.
      if (args.size() < 2) return false;
      std::string target = args[1];
      // The arguments are rejoined with one blank each, so "--port" and "80" become "--port 80",
      // and a name spanning two arguments can match.
      for (size_t i = 2; i < args.size(); ++i) (target += ' ') += args[i];
      DEBUG("getInfoByProcName arg target", target);
      return target.find(entry.ProcessName) != std::string::npos;
    }
    default:
      return false;
  }
}

absl::StatusOr<std::vector<int32_t>> getInfoByProcName(std::string_view root,
                                                       const MonitorProcess& entry,
                                                       std::vector<PassProcess>& processes) {
  std::vector<int32_t> matched;
  for (PassProcess& p : processes) {
    // The read result, success or error, is cached for the rest of the pass, so a failed read is
    // not retried for later entries.
    if (!p.Cmdline) p.Cmdline = host::ReadCmdline(root, p.Pid);
    if (!p.Cmdline->ok()) {
      const absl::Status& err = p.Cmdline->status();
      // Any failure other than the process having ended aborts the whole search, and the caller
      // then skips this entry.
      if (!host::IsProcessGone(err)) return err;
      ERRORF("[funcs][getInfoByProcName] failed: %s\n", err.message());
      continue;
    }
    if ((*p.Cmdline)->empty()) continue;
    std::vector<std::string> args = MatchArgs(**p.Cmdline);
    DEBUGF("getInfoByProcName pid:%d, cmdline:%v, cmd:%s, arg:%v", p.Pid, args, args[0],
           std::vector<std::string>(args.begin() + 1, args.end()));
    if (MatchesEntry(entry, args)) matched.push_back(p.Pid);
  }
  return matched;
}

}  // namespace collect
