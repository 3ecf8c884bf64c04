// A stand-in for the service manager's notification socket: a datagram socket
// bound to a path in a temp directory, whose messages a test reads with a bound
// wait. Used from one test thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace test {

class NotifySocket {
 public:
  NotifySocket();  // fails the test (ADD_FAILURE) when the socket cannot be bound
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The value for NOTIFY_SOCKET.
  const std::string& path() const { return path_; }
  // The next message, or nothing when none arrives within `limit`.
  std::optional<std::string> Receive(std::chrono::milliseconds limit);
  // Messages until one contains `needle` (that one included in the result), or
  // nothing when `limit` passes first. Earlier messages are kept in `seen`.
  std::optional<std::string> ReceiveUntil(const std::string& needle,
                                          std::chrono::milliseconds limit, std::string* seen);

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace test
