// A process-wide implementation that tests may replace: the clock, the random
// source, the command runner, the transfer sender. The default implementation is
// created on first use and never destroyed (detached tasks keep calling it while
// static destructors run at exit). Safe for concurrent use.
//
// Calls made through With() are counted: Replace waits (at most one second) until
// the calls that reached the replaced implementation have left it, so a test may
// destroy what it installed once its Replace(nullptr) returns. Calls through Get()
// are not counted; their callers must have ended before the test destroys it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace core {

template <typename T>
class Seam {
 public:
  // `default_impl` gives the implementation used while none is installed.
  constexpr explicit Seam(T& (*default_impl)()) : default_impl_(default_impl) {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  T& Get() const {
    T* impl = current_.load(std::memory_order_acquire);
    return impl ? *impl : default_impl_();
  }

  // Runs `fn(T&)` on the implementation in use, counted for Replace.
  template <typename Fn>
  decltype(auto) With(Fn&& fn) {
    struct Leave {
      std::atomic<int>& calls;
      ~Leave() { calls.fetch_sub(1, std::memory_order_release); }
    };
    calls_.fetch_add(1, std::memory_order_acq_rel);
    Leave leave{calls_};
    return std::forward<Fn>(fn)(Get());
  }

  // Installs `impl` (not owned; null restores the default) for the rest of the
  // process, then waits for counted calls in flight. The bound keeps a steady
  // stream of calls from holding a test forever; such calls end within microseconds.
  void Replace(T* impl) {
    current_.store(impl, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (calls_.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }

 private:
  T& (*const default_impl_)();
  std::atomic<T*> current_{nullptr};
  std::atomic<int> calls_{0};
};

}  // namespace core
