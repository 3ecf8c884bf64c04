// The one bounded wait of the tests: polls a condition every 10 ms of real time.
#pragma once

#include <chrono>
#include <thread>

namespace test {

// Polls `pred` until it holds or `timeout` has passed; gives its last value.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test
