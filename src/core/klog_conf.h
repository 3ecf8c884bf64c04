// The kernel-log keyword rules the heartbeat servers hand out: one process-wide
// cache (KlogConfPointer) refilled by the rule update task and read by the
// kernel-log follower and collector, and the flag that tells the follower the
// first rules have arrived. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/synced.h"

namespace telvanor3 {
class KernelLogConfResponse;
}

namespace core {

// One rule. Name is the pattern matched against a kernel line's message and the key
// a firing is remembered under; ShortName is the alarm type shown in the tag.
struct KlogConf {
  int64_t Id = 0;
  std::string Name;
  std::string Content;
  std::string ShortName;

  template <class S, class V>
  static void Visit(S& self, V&& v) {
    v("Id", self.Id);
    v("Name", self.Name);
    v("Content", self.Content);
    v("ShortName", self.ShortName);
  }
};

using KlogConfList = std::vector<KlogConf>;

class KlogConfCache {
 public:
  // Replaces the rules with those of `rsp`, in its order, and returns their number.
  // A response without rules keeps the old ones, logs ERROR
  // "[config][UpdateKlogConfCache]KernelLogConfResponse is none,SessionId: %s" and
  // returns 0.
  size_t UpdateKlogConfCache(const telvanor3::KernelLogConfResponse& rsp);

  // The current rule list. A replaced list is never changed afterwards, so a caller
  // may keep using the snapshot it got.
  std::shared_ptr<const KlogConfList> GetItems() const;

  // Tests only: back to the empty list.
  void ResetForTest();

 private:
  Synced<std::shared_ptr<const KlogConfList>> items_{std::make_shared<const KlogConfList>()};
};

// The process-wide cache, empty from process start.
KlogConfCache& KlogConfPointer();

// False until the first successful rule update; never goes back to false, except
// through SetKlogConfInited(false), which the rule update task calls as it starts.
bool KlogConfInited();
void SetKlogConfInited(bool inited);

}  // namespace core
