/*
 * Fills the process-wide kernel-log rule cache from a server response and keeps the flag that says
 * the first rules have arrived. Each update builds a complete new list before a single Set
 * publishes it, so GetItems returns a finished list.
 */
#include "core/klog_conf.h"

#include <atomic>

#include "core/log.h"
#include "telvanor3.pb.h"

namespace core {
namespace {

std::atomic<bool> klog_conf_inited{false};

}  // namespace

size_t KlogConfCache::UpdateKlogConfCache(const telvanor3::KernelLogConfResponse& rsp) {
  if (rsp.klogconfs_size() == 0) {
    ERRORF("[config][UpdateKlogConfCache]KernelLogConfResponse is none,SessionId: %s",
           rsp.sessionid());
    return 0;
  }
  // A fresh list rather than an edit in place, because readers may still hold the previous
  // snapshot.
  auto rules = std::make_shared<KlogConfList>();
  rules->reserve(rsp.klogconfs_size());
  for (const auto& conf : rsp.klogconfs()) {
    rules->push_back(KlogConf{conf.id(), conf.name(), conf.content(), conf.shortname()});
  }
  const size_t count = rules->size();
  items_.Set(std::move(rules));
  return count;
}

std::shared_ptr<const KlogConfList> KlogConfCache::GetItems() const { return items_.Get(); }

void KlogConfCache::ResetForTest() { items_.Set(std::make_shared<const KlogConfList>()); }

KlogConfCache& KlogConfPointer() {
  // Allocated once and never deleted, so it stays usable during static destruction.
  static auto* cache = new KlogConfCache();
  return *cache;
}

bool KlogConfInited() { return klog_conf_inited.load(std::memory_order_acquire); }

void SetKlogConfInited(bool inited) {
  klog_conf_inited.store(inited, std::memory_order_release);
}

}  // namespace core
