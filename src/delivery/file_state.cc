/*
 * Keeps per-file writing flags in a map guarded by one mutex, each flag behind its own mutex:
 * callers find or create the entry under the map lock, release it, then lock the entry. Entries
 * older than kExpireSeconds count as absent even before a purge removes them.
 */
#include "delivery/file_state.h"

#include "core/clock.h"

namespace delivery {

void FileStateMap::Set(const std::string& name, FileOperate flag) {
  const int64_t now = core::NowUnix();
  std::shared_ptr<FileStateLock> state;
  {
    absl::MutexLock lock(&mu_);
    purgeLocked(now);
    auto it = entries_.find(name);
    // An expired entry that was not yet purged is replaced by a fresh one rather than revived.
    if (it != entries_.end() && now - it->second.set_at < kExpireSeconds) {
      state = it->second.state;
      it->second.set_at = now;
    } else {
      state = std::make_shared<FileStateLock>();
      state->FileName = name;
      entries_[name] = Entry{state, now};
    }
  }
  // Holding the shared_ptr keeps the state alive even if a purge erases the entry meanwhile.
  absl::MutexLock entry_lock(&state->mu);
  state->IsWriting = flag;
}

bool FileStateMap::IsWriting(const std::string& name) {
  const int64_t now = core::NowUnix();
  std::shared_ptr<FileStateLock> state;
  {
    absl::MutexLock lock(&mu_);
    purgeLocked(now);
    auto it = entries_.find(name);
    if (it == entries_.end() || now - it->second.set_at >= kExpireSeconds) return false;
    state = it->second.state;
  }
  absl::MutexLock entry_lock(&state->mu);
  return state->IsWriting == FileOperate::Lock;
}

size_t FileStateMap::Size() {
  const int64_t now = core::NowUnix();
  absl::MutexLock lock(&mu_);
  size_t live = 0;
  for (const auto& [name, entry] : entries_) {
    if (now - entry.set_at < kExpireSeconds) ++live;
  }
  return live;
}

void FileStateMap::purgeLocked(int64_t now) {
  // Scans the whole map at most once per kPurgeSeconds.
  if (now - last_purge_ < kPurgeSeconds) return;
  last_purge_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.set_at >= kExpireSeconds) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

FileStateMap& GetFileStateMap() {
  static FileStateMap* map = new FileStateMap();  // never destroyed: tasks use it to the end
  return *map;
}

void ModifyFileState(const std::string& name, FileOperate flag) {
  GetFileStateMap().Set(name, flag);
}

bool GetFileState(const std::string& name) { return GetFileStateMap().IsWriting(name); }

}  // namespace delivery
