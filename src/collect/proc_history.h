// The history of each watched process name: which process ids it has shown, and
// whether the name is stable enough for its samples to carry real ids. A name whose
// processes keep changing is put to sleep (its samples carry pid -1) so that
// short-lived processes do not each open a new series upstream.
//
// Records are used only by the collector task of group 1; the history table and the
// id sets lock internally.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collect/expiring_cache.h"
#include "collect/watched.h"

namespace collect {

// Ids seen for a name live an hour after they were last seen; swept every 2 hours.
inline constexpr core::Duration kThreadLifetime = std::chrono::seconds(3600);
inline constexpr core::Duration kThreadSweep = std::chrono::seconds(7200);
// A record lives 8 hours after its last matching pass; swept once a day.
inline constexpr core::Duration kRecordLifetime = std::chrono::seconds(28800);
inline constexpr core::Duration kRecordSweep = std::chrono::seconds(86400);
// More new ids than this while awake puts a name to sleep at the next pass.
inline constexpr int64_t kNewThreadThreshold = 5;
// Samples carry pid -1 until this long after the name was last found unstable.
inline constexpr int64_t kSleepQuietSeconds = 180;

// "cmd" for type 1, "arg" for type 2, "" for any other.
std::string_view ProcessTypeName(int32_t type);

struct ProcHistoryWithName {
  ProcHistoryWithName() : ThreadsMap(kThreadLifetime, kThreadSweep) {}

  std::string Name;
  int32_t Type = 0;
  std::string Tag;  // the tags of the record's next samples
  ExpiringCache<int32_t, bool> ThreadsMap;
  int64_t sleepTime = 0;  // Unix seconds when last found unstable; 0 for a new record
  int64_t newThreadNum = 0;
  bool status = true;  // false: asleep, samples carry pid -1
  bool newCreate = true;

  // Handles process `pid` of this pass: sets Tag for its samples, counts an id not
  // seen before (awake) or an id already known (asleep, into `stable`), and
  // remembers the id for another hour.
  void setProcRecord(int64_t& stable, int32_t pid);
};

// Name -> record. Records are shared: a pass changes the record it fetched in place.
using ProcessDataTable = ExpiringCache<std::string, std::shared_ptr<ProcHistoryWithName>>;

// The process-wide history table.
ProcessDataTable& ProcessDataMap();

// The record of `entry`'s name from `table`: a known record with newCreate cleared,
// put to sleep (Tag "pid=-1,process=<name>,type=<type>", sleepTime now, INFO line)
// when it counted more than five new ids; or a new record not yet in the table.
std::shared_ptr<ProcHistoryWithName> getProcRecordByName(ProcessDataTable& table,
                                                         const MonitorProcess& entry);

}  // namespace collect
