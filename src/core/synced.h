// A value that one task may replace while others read it: the few configuration
// fields that change in place (the discovered address, values written back as
// defaults). Copies take a snapshot. Safe for concurrent use.
#pragma once

#include <mutex>
#include <utility>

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

  T Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace core
