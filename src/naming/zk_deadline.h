// The end of a bounded wait of the ZooKeeper client: a dial, a session handshake,
// the pause in which a lost server may still take its session back. These waits
// are on sockets and on the C library's threads, which run in real time whatever
// clock the process's own pauses use, so the deadline is on the steady clock and
// not behind core::Now (a test clock standing still would make them endless).
// A value type; safe to copy between threads.
#pragma once

#include <algorithm>
#include <chrono>

#include "absl/time/time.h"

namespace naming {

class Deadline {
 public:
  // `timeout` from now; zero or negative has passed already.
  static Deadline In(std::chrono::milliseconds timeout) {
    return Deadline(std::chrono::steady_clock::now() + timeout);
  }

  // Whole milliseconds left (rounded down), never negative: what poll() takes.
  std::chrono::milliseconds Left() const {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        at_ - std::chrono::steady_clock::now()));
  }
  // True once no whole millisecond is left.
  bool Passed() const { return Left().count() == 0; }
  // Left() for absl::Mutex::AwaitWithTimeout.
  absl::Duration LeftForAwait() const { return absl::FromChrono(Left()); }

 private:
  explicit Deadline(std::chrono::steady_clock::time_point at) : at_(at) {}
  std::chrono::steady_clock::time_point at_;
};

}  // namespace naming
