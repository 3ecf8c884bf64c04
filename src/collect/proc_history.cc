/*
 * Keeps the per-name process history that decides whether samples carry real process ids or -1. At
 * the start of a pass, getProcRecordByName fetches or creates a record and may put a noisy name to
 * sleep. setProcRecord then runs for each matched id, rewriting Tag and updating the counters. The
 * caller stores the record back afterwards, and because records are held by shared_ptr, changes to
 * a fetched record act on the shared object.
 */
#include "collect/proc_history.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"

namespace collect {

std::string_view ProcessTypeName(int32_t type) {
  switch (type) {
    case 1:
      return "cmd";
    case 2:
      return "arg";
    default:
      return "";
  }
}

void ProcHistoryWithName::setProcRecord(int64_t& stable, int32_t pid) {
  const std::string_view type = ProcessTypeName(Type);
  // An awake record tags with the real pid; an asleep record keeps the pid -1 tag it got when it
  // fell asleep.
  if (status) Tag = core::Sprintf("process=%s,pid=%d,type=%s", Name, pid, type);
  // A new record has no id history, so its first pass counts nothing: a first pass that sees pids
  // 10 and 11 leaves newThreadNum at 0.
  if (!newCreate) {
    const bool known = ThreadsMap.Get(pid).has_value();
    // While awake, an id missing from ThreadsMap counts as new. While asleep, a known id counts
    // toward stable, which the caller compares with the matched total to wake the record.
    if (status && !known) ++newThreadNum;
    if (!status && known) ++stable;
  }
  // Runs for every id, so each sighting renews that id's hour-long lifetime.
  ThreadsMap.Set(pid, true);
  // For 180 s after falling asleep, the tag is forced to pid -1 even when status is true again;
  // for example, sleepTime 1000 and now 1100 give pid -1.
  if (core::NowUnix() - sleepTime < kSleepQuietSeconds) {
    Tag = core::Sprintf("process=%s,pid=%d,type=%s", Name, -1, type);
  }
}

ProcessDataTable& ProcessDataMap() {
  // Never deleted, so the table stays valid during static destruction.
  static auto* table = new ProcessDataTable(kRecordLifetime, kRecordSweep);
  return *table;
}

std::shared_ptr<ProcHistoryWithName> getProcRecordByName(ProcessDataTable& table,
                                                         const MonitorProcess& entry) {
  if (std::optional<std::shared_ptr<ProcHistoryWithName>> found = table.Get(entry.ProcessName)) {
    ProcHistoryWithName& r = **found;
    // Clearing newCreate on each fetch lets setProcRecord count ids from the second pass on.
    r.newCreate = false;
    // More than 5 new ids, that is 6 or more gathered while awake, puts the name to sleep. This
    // tag lists pid first, unlike the tags setProcRecord writes.
    if (r.newThreadNum > kNewThreadThreshold) {
      r.Tag = core::Sprintf("pid=%d,process=%s,type=%s", -1, r.Name, ProcessTypeName(r.Type));
      r.status = false;
      r.sleepTime = core::NowUnix();
      INFOF(
          "[funcs][getProcRecordByName] thread num more than threshold: %d, process tag be set "
          "as -1, name: %s\n",
          kNewThreadThreshold, r.Name);
    }
    return *found;
  }
  // The new record is not inserted here; the caller stores it after the pass.
  auto r = std::make_shared<ProcHistoryWithName>();
  r->Name = entry.ProcessName;
  r->Type = entry.ProcessType;
  r->Tag = core::Sprintf("process=%s,type=%s", r->Name, ProcessTypeName(r->Type));
  return r;
}

}  // namespace collect
