/*
 * Finds the host's own address and stores it in the configuration's ip. InitLocalIp first asks
 * getSSHAddr, which scans the SSH daemon's configuration and keeps the first ListenAddress that
 * checkAddr and isPriviteIP accept. Otherwise it dials each ZooKeeper server in turn with
 * DialLocalAddr and keeps the host part, cut by HostOfAddr, of the connection's local end.
 */
#include "core/local_ip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/stderr_log.h"
#include "re2/re2.h"

namespace core {

bool IpNeedsDiscovery(std::string_view ip) {
  static const RE2 kAddress(R"([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})");
  return ip.empty() || !RE2::PartialMatch(ip, kAddress);
}

bool isPriviteIP(std::string_view ip) {
  std::string text(ip);
  unsigned char v4[4];
  in6_addr v6;
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    // handled below
  } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // Loopback and link-local IPv6 are refused; only IPv4-mapped addresses go on.
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) || IN6_IS_ADDR_MC_LINKLOCAL(&v6)) {
      return false;
    }
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(v4, v6.s6_addr + 12, 4);
  } else {
    return false;
  }
  // Loopback 127/8, link-local unicast 169.254/16, link-local multicast 224.0.0/24.
  if (v4[0] == 127 || (v4[0] == 169 && v4[1] == 254) ||
      (v4[0] == 224 && v4[1] == 0 && v4[2] == 0)) {
    return false;
  }
  return v4[0] == 10 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) ||
         (v4[0] == 192 && v4[1] == 168);
}

bool checkAddr(std::string_view addr) {
  if (addr.empty() || addr == "0.0.0.0" || addr == "::") return false;
  return isPriviteIP(addr);
}

absl::StatusOr<std::string> getSSHAddr(const std::string& path) {
  auto text = ToString(path);
  if (!text.ok()) {
    ERRORF("[config][getSSHAddr] read %s failed:%v\n", path, text.status());
    return absl::NotFoundError("no ssh address");
  }
  std::string found;
  ForEachLine(*text, [&](std::string_view line) {
    size_t b = line.find_first_not_of(' ');
    if (b == std::string_view::npos) return true;
    line = line.substr(b, line.find_last_not_of(' ') - b + 1);
    // "ListenAddress" has 13 characters, so shorter lines cannot match and are skipped before
    // splitting.
    if (line.size() < 13 || !line.starts_with("ListenAddress")) return true;
    std::vector<std::string_view> parts = Split(line, ' ');
    // Two parts means exactly one blank between keyword and address. Returning false stops
    // ForEachLine at the first accepted address.
    if (parts.size() == 2 && checkAddr(parts[1])) {
      found = std::string(parts[1]);
      return false;
    }
    return true;
  });
  if (found.empty()) return absl::NotFoundError("no ssh address");
  return found;
}

absl::StatusOr<std::string> DialLocalAddr(const std::string& target, int timeout_ms) {
  const std::string prefix = "dial tcp " + target + ": ";
  // The last colon splits host and port, so "[::1]:2181" gives host "[::1]" (brackets stripped
  // below) and port "2181".
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) {
    return absl::UnavailableError(prefix + "missing port in address");
  }
  std::string host = target.substr(0, colon);
  std::string port = target.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // An empty host is passed as null to getaddrinfo.
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
      rc != 0) {
    return absl::UnavailableError(prefix + "lookup " + host + ": " + gai_strerror(rc));
  }
  std::string last_error = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking, so the connect below returns EINPROGRESS and poll can enforce timeout_ms.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // Zero ready descriptors means the time-out passed; errno is set so the message below reads
      // as a time-out.
      rc = ::poll(&p, 1, timeout_ms);
      if (rc == 0) {
        errno = ETIMEDOUT;
        rc = -1;
      } else if (rc > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        rc = err == 0 ? 0 : -1;
      }
    }
    if (rc != 0) {
      last_error = std::string("connect: ") + std::strerror(errno);
      ::close(fd);
      continue;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    ::close(fd);
    // Freed on this early return as well as after the loop, since the result is returned from
    // inside it.
    freeaddrinfo(res);
    char buf[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&local);
      inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
      return std::string(buf) + ":" + std::to_string(ntohs(sin->sin_port));
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&local);
    inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(sin6->sin6_port));
  }
  freeaddrinfo(res);
  return absl::UnavailableError(prefix + last_error);
}

std::string HostOfAddr(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    const size_t close = addr.find(']');
    // close - 1 is the length between the brackets: "[::1]:40000" gives "::1".
    return std::string(addr.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(addr.substr(0, addr.find(':')));
}

absl::Status InitLocalIp(bool verbose, const std::string& sshd_config) {
  auto config = Config();
  if (auto ssh = getSSHAddr(sshd_config); ssh.ok()) {
    config->ip.Set(*ssh);
    INFOF("[INFO][config][InitLocalIp] Get ssh Addr:%s\n", *ssh);
    return absl::OkStatus();
  }
  const std::string zk = config->zk.Get();
  for (std::string_view item : Split(zk, ',')) {
    const std::string server(item);
    // Each server gets ten attempts, each waiting up to 10 seconds for the connect and then
    // pausing 6 seconds, the last attempt included.
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto local = DialLocalAddr(server, 10000);
      if (local.ok()) {
        std::string ip = HostOfAddr(*local);
        config->ip.Set(ip);
        if (verbose) {
          SLOG("[INFO][config][InitLocalIp] get local ip success:", ip);
        } else {
          INFO("[INFO][config][InitLocalIp] get local ip success:", ip);
        }
        return absl::OkStatus();
      }
      SLOG("[ERROR][config][InitLocalIp] get local addr failed", local.status().message(),
           "dial count:", attempt);
      SleepFor(std::chrono::seconds(6));
    }
    SLOG("[ERROR][config][InitLocalIp] get local addr failed after 60s,zk=", server);
  }
  return absl::UnavailableError(
      "[ERROR][config][InitLocalIp] get local addr failed from all zk in ZkList");
}

}  // namespace core
