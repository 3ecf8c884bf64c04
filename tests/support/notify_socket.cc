/*
 * Binds a Unix datagram socket at a path inside its own temporary directory and hands the test
 * each datagram sent there, waiting only as long as the caller allows. Receive polls once and
 * reads one datagram. ReceiveUntil calls Receive again and again against a single deadline, so its
 * limit bounds the whole search rather than each message. A failed socket or bind leaves fd_
 * negative, and then both return nothing at once.
 */
#include "support/notify_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {

NotifySocket::NotifySocket() : path_(dir_.file("notify")) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit in sun_path together with its terminating NUL, hence the >= test.
  if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "notify socket: " << std::strerror(errno);
    return;
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "bind " << path_ << ": " << std::strerror(errno);
  }
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> NotifySocket::Receive(std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return std::nullopt;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> NotifySocket::ReceiveUntil(const std::string& needle,
                                                      std::chrono::milliseconds limit,
                                                      std::string* seen) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed each round, so messages that do not match use up the budget
    // of the later ones.
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> m = Receive(left);
    if (!m) return std::nullopt;
    if (m->find(needle) != std::string::npos) return m;
    if (seen) *seen += *m + "\n--\n";
  }
}

}  // namespace test
