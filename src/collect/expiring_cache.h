// An in-memory table whose entries expire: each entry lives a given time after it
// was last put, an expired entry is never returned, and expired entries are swept
// out of memory every sweep interval (by the first call after each interval has
// passed, so the table needs no task of its own). Time comes from the core clock
// seam, so tests move it. Safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/clock.h"

namespace collect {

template <typename K, typename V>
class ExpiringCache {
 public:
  // Entries put without a lifetime of their own live `default_lifetime`; expired
  // ones are swept every `sweep_interval`.
  ExpiringCache(core::Duration default_lifetime, core::Duration sweep_interval)
      : default_lifetime_(default_lifetime), sweep_interval_(sweep_interval) {}
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // Puts `value` under `key` with the default lifetime, replacing any entry.
  void Set(const K& key, V value) ABSL_LOCKS_EXCLUDED(mu_) {
    Set(key, std::move(value), default_lifetime_);
  }
  void Set(const K& key, V value, core::Duration lifetime) ABSL_LOCKS_EXCLUDED(mu_) {
    const core::SystemTime now = core::Now();
    absl::MutexLock lock(&mu_);
    SweepIfDue(now);
    entries_.insert_or_assign(key, Entry{std::move(value), now + lifetime});
  }

  // The value under `key`, or nothing when there is none or it has expired.
  std::optional<V> Get(const K& key) ABSL_LOCKS_EXCLUDED(mu_) {
    const core::SystemTime now = core::Now();
    absl::MutexLock lock(&mu_);
    SweepIfDue(now);
    auto it = entries_.find(key);
    if (it == entries_.end() || !(now < it->second.expires)) return std::nullopt;
    return it->second.value;
  }

  // Entries held in memory, expired ones not yet swept included.
  size_t HeldCount() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    V value;
    core::SystemTime expires;
  };

  void SweepIfDue(core::SystemTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (!next_sweep_) next_sweep_ = now + sweep_interval_;
    if (now < *next_sweep_) return;
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = now < it->second.expires ? std::next(it) : entries_.erase(it);
    }
    next_sweep_ = now + sweep_interval_;
  }

  // Constant after construction.
  const core::Duration default_lifetime_;
  const core::Duration sweep_interval_;

  mutable absl::Mutex mu_;
  std::map<K, Entry> entries_ ABSL_GUARDED_BY(mu_);
  std::optional<core::SystemTime> next_sweep_ ABSL_GUARDED_BY(mu_);
};

}  // namespace collect
