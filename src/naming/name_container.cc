/*
 * Holds two maps under one reader/writer lock: each short name's list of instance paths, and each
 * path's decoded record. Lookups take the read lock and resolve a short name to a path, then that
 * path to its record. SetNameBatch replaces a list and drops the records that no list still names.
 * Watch chains are tracked separately under chains_mu_, and ResetForTest ends them before it
 * clears the maps.
 */
#include "naming/name_container.h"

#include <algorithm>

#include "core/log.h"
#include "core/random.h"
#include "naming/name_watch.h"

namespace naming {

absl::StatusOr<Instance> NameContainer::GetName(std::string_view short_name) const {
  std::string missing_path;  // logged after the lock is released
  {
    absl::ReaderMutexLock lock(&mu_);
    auto it = map_name_values_.find(short_name);
    if (it == map_name_values_.end()) {
      return absl::NotFoundError("shortname to zk node empty");
    }
    const std::vector<std::string>& paths = it->second;
    if (paths.empty()) return absl::NotFoundError("shortname length to zk node empty");
    // Picks one path with core::RandInt over the list size; a path listed twice through SetName is
    // picked twice as often.
    const std::string& path =
        paths[static_cast<size_t>(core::RandInt(static_cast<int64_t>(paths.size())))];
    // An empty path ends as "no full name"; a path with no map entry ends as "no name node"; a
    // null record gives an empty Instance.
    if (!path.empty()) {
      auto node = map_nnc_.find(path);
      if (node != map_nnc_.end()) {
        if (!node->second) return Instance{};
        return Instance{node->second->ip(), node->second->port()};
      }
      missing_path = path;
    }
  }
  if (missing_path.empty()) {
    ERRORF("[name_container]no full name for short name %s", short_name);
    return absl::NotFoundError("no full name");
  }
  ERRORF("[name_container]no name node content for full name %s", missing_path);
  return absl::NotFoundError("no name node");
}

absl::StatusOr<std::vector<NameNodeContent>> NameContainer::GetNameBatch(
    std::string_view short_name) const {
  absl::ReaderMutexLock lock(&mu_);
  auto it = map_name_values_.find(short_name);
  if (it == map_name_values_.end()) {
    return absl::NotFoundError("shortname to zk node empty");
  }
  if (it->second.empty()) return absl::NotFoundError("shortname length to zk node empty");
  std::vector<NameNodeContent> out;
  out.reserve(it->second.size());
  for (const std::string& path : it->second) {
    auto node = map_nnc_.find(path);
    // Absent or null records become a default NameNodeContent, so the result keeps one entry per
    // listed path.
    out.push_back(node != map_nnc_.end() && node->second ? *node->second : NameNodeContent());
  }
  return out;
}

void NameContainer::SetNameBatch(
    const std::string& short_name, const std::vector<std::string>& full_names,
    const std::vector<std::shared_ptr<const NameNodeContent>>& name_nodes) {
  absl::WriterMutexLock lock(&mu_);
  // operator[] creates the entry, so even an empty replacement leaves the short name known, and
  // GetName then answers "shortname length to zk node empty".
  std::vector<std::string>& list = map_name_values_[short_name];
  std::vector<std::string> old = std::move(list);
  list.clear();
  if (!full_names.empty() && !name_nodes.empty()) {
    // Pairs the two lists by position and stops at the shorter one; a path already present gets
    // its new record.
    for (size_t k = 0; k < full_names.size() && k < name_nodes.size(); ++k) {
      map_nnc_[full_names[k]] = name_nodes[k];
      list.push_back(full_names[k]);
    }
  }
  // Records of instances that left every list go: services restart under new node
  // names for years, and their records must not pile up.
  for (const std::string& path : old) {
    // The new list is already in place, so a path kept in it survives. With old [a,b] and new
    // [b,c], a's record is erased unless another short name lists a.
    bool held = std::any_of(map_name_values_.begin(), map_name_values_.end(), [&](const auto& kv) {
      return std::find(kv.second.begin(), kv.second.end(), path) != kv.second.end();
    });
    if (!held) map_nnc_.erase(path);
  }
}

void NameContainer::SetName(const std::string& short_name, const std::string& full_name,
                            std::shared_ptr<const NameNodeContent> nnc) {
  absl::WriterMutexLock lock(&mu_);
  map_nnc_[full_name] = std::move(nnc);
  map_name_values_[short_name].push_back(full_name);
}

void NameContainer::ClearNameValues(const std::string& short_name) {
  absl::WriterMutexLock lock(&mu_);
  map_name_values_[short_name].clear();
}

std::string NameContainer::Dump() const {
  absl::ReaderMutexLock lock(&mu_);
  std::string out = "{";
  bool first = true;
  for (const auto& [short_name, paths] : map_name_values_) {
    if (!first) out += ' ';
    first = false;
    out += short_name + ":[";
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i) out += ' ';
      // A path without a record, or with a null one, prints as "path=" with nothing after it.
      auto node = map_nnc_.find(paths[i]);
      out += paths[i] + "=";
      if (node != map_nnc_.end() && node->second) {
        out += InstanceAddress(*node->second);
      }
    }
    out += ']';
  }
  return out + "}";
}

size_t NameContainer::RecordCount() const {
  absl::ReaderMutexLock lock(&mu_);
  return map_nnc_.size();
}

size_t NameContainer::LiveWatchChains() const {
  absl::MutexLock lock(&chains_mu_);
  // Counts chains whose Done() is false; ended chains stay in chains_ until FetchZkName prunes
  // them or EndWatchChains takes them.
  return static_cast<size_t>(std::count_if(chains_.begin(), chains_.end(),
                                           [](const auto& chain) { return !chain->Done(); }));
}

void NameContainer::ResetForTest() {
  // Chains end first so that no re-read under way can refill the maps after they are cleared.
  EndWatchChains();
  {
    absl::MutexLock lock(&chains_mu_);
    // EndWatchChains leaves closing_ set, which would make every later FetchZkName cancel its
    // watch; resetting it lets tests start chains again.
    closing_ = false;
  }
  absl::WriterMutexLock lock(&mu_);
  map_nnc_.clear();
  map_name_values_.clear();
}

NameContainer& GetNameContainer() {
  // Never destroyed: the watch tasks and lookups run until the process ends.
  static auto* container = new NameContainer();
  return *container;
}

std::optional<Instance> GetInstance(std::string_view short_name) {
  auto instance = GetNameContainer().GetName(short_name);
  if (!instance.ok()) {
    ERROR(instance.status().message());
    return std::nullopt;
  }
  return *std::move(instance);
}

}  // namespace naming
