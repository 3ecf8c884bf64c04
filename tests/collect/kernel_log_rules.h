// Test helper: fills a rule cache with (pattern, alarm type) rules.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/klog_conf.h"
#include "telvanor3.pb.h"

namespace collect {

inline void SetRules(core::KlogConfCache& cache,
                     const std::vector<std::pair<std::string, std::string>>& rules) {
  telvanor3::KernelLogConfResponse rsp;
  int64_t id = 1;
  for (const auto& [name, short_name] : rules) {
    auto* conf = rsp.add_klogconfs();
    conf->set_id(id++);
    conf->set_name(name);
    conf->set_shortname(short_name);
  }
  cache.UpdateKlogConfCache(rsp);
}

}  // namespace collect
