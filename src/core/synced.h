// A value that one task may replace while others read it: the few configuration
// fields that change in place (the discovered address, values written back as
// defaults). Copies take a snapshot. Safe for concurrent use.
#pragma once

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace core {

template <typename T>
class Synced {
 public:
  Synced() = default;
  Synced(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Synced(const Synced& other) : value_(other.Get()) {}
  Synced& operator=(const Synced& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }

  T Get() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return value_;
  }
  void Set(T value) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    value_ = std::move(value);
  }

 private:
  mutable absl::Mutex mu_;
  T value_ ABSL_GUARDED_BY(mu_){};
};

}  // namespace core
