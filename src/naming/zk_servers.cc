/*
 * Turns connection-string entries into addresses to try: ParseServerEntry splits host and port,
 * Resolve appends one Endpoint per IPv4 or IPv6 address of the host, ShuffledOrder gives the order
 * of attempts, and Dial probes one endpoint with a non-blocking connect that a wake descriptor can
 * cut short.
 */
#include "naming/zk_servers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/random.h"
#include "naming/zk_deadline.h"

namespace naming {

absl::StatusOr<ServerEntry> ParseServerEntry(std::string_view entry) {
  auto fail = [&](std::string_view why) {
    return absl::InvalidArgumentError("address " + std::string(entry) + ": " + std::string(why));
  };
  ServerEntry out;
  std::string_view host;
  std::string_view port;
  // Bracketed form: "[::1]:2182" gives host "::1" and port 2182; "[::1]" keeps the default port;
  // "[::1]x" fails with missing port in address.
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (rest.empty()) {
      port = {};
    } else if (rest.front() != ':') {
      return fail("missing port in address");
    } else {
      port = rest.substr(1);
      if (port.empty()) return fail("missing port");
    }
  } else {
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      host = entry;
    } else {
      // An unbracketed host may hold one colon at most, so a bare IPv6 address such as "::1" is
      // refused here and has to be bracketed.
      if (entry.find(':', colon + 1) != std::string_view::npos) {
        return fail("too many colons in address");
      }
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
      if (port.empty()) return fail("missing port");
    }
  }
  if (host.empty()) return fail("missing host");
  out.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars takes no sign or leading space; the end check refuses trailing bytes as in "80x";
    // 0 and anything from 65536 up are out of range.
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
      return fail("invalid port");
    }
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

namespace {

std::string EndpointText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  uint16_t port = 0;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

absl::Status Resolve(const ServerEntry& entry, std::vector<Endpoint>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is always a decimal string, so the service is never looked up by name.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(entry.port);
  int rc = ::getaddrinfo(entry.host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno, not in gai_strerror.
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return absl::UnavailableError("lookup " + entry.host + ": " + reason);
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Endpoint ep;
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    ep.text = EndpointText(ai->ai_addr);
    out->push_back(std::move(ep));
  }
  ::freeaddrinfo(res);
  return absl::OkStatus();
}

std::vector<size_t> ShuffledOrder(size_t n, std::optional<size_t> skip) {
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) {
    if (skip && *skip == i) continue;
    order.push_back(i);
  }
  // Swaps each slot i-1, from the end down, with the slot core::RandInt(i) picks; with n 4 and
  // skip 1 the list starts as {0,2,3}.
  for (size_t i = order.size(); i > 1; --i) {
    std::swap(order[i - 1], order[static_cast<size_t>(core::RandInt(static_cast<int64_t>(i)))]);
  }
  return order;
}

bool Dial(const Endpoint& ep, std::chrono::milliseconds timeout, int wake_fd) {
  int fd = ::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  // A non-blocking connect may still finish at once, as to a local server; otherwise only
  // EINPROGRESS is waited on, and any other error gives false.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    const Deadline deadline = Deadline::In(timeout);
    // A zero or negative timeout has passed already, so the loop is skipped and the dial gives
    // false.
    while (!deadline.Passed()) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(deadline.Left().count()));
      // A signal retries with the time left on the deadline, not the full timeout again.
      if (n < 0 && errno == EINTR) continue;
      // Zero from poll is the timeout and a readable wake_fd is a close request; both leave ok
      // false.
      if (n <= 0 || (fds[1].revents & POLLIN)) break;
      int err = 0;
      socklen_t len = sizeof err;
      // Writable alone does not mean connected: SO_ERROR tells a refused connect from a made one.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace naming
