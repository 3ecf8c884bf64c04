/*
 * Builds one httplib server per route list, with a pre-routing hook that runs ahead of the
 * library's regex routing. The set of known method and path pairs is moved into that hook, and the
 * same list then attaches each handler under an escaped exact pattern, wrapped so that any throw
 * reaches Recover. Recover is also the library's exception handler, so both paths give the same
 * empty 500. IsGuardedPath and IsLoopbackPeer are pure helpers the hook consults on each request.
 */
#include "api/engine.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <exception>
#include <set>
#include <utility>

#include "api/listener_settings.h"
#include "core/stderr_log.h"

namespace api {
namespace {

using RouteKey = std::pair<std::string, std::string>;  // method, path

// Writes the recovery report for a handler that threw and answers 500, empty.
void Recover(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  // Kept when `ep` is null or the thrown value is not a std::exception.
  std::string what = "unknown exception";
  try {
    if (ep) std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  SLOGF("[http][Recovery] %s %s: %s", req.method, req.path, what);
  res.status = 500;
  // Body and headers are cleared so nothing a handler set before throwing goes out with the 500.
  res.body.clear();
  res.headers.clear();
}

// The method a route table is asked with: the library answers HEAD with the GET
// handler.
std::string RouteMethod(const std::string& method) { return method == "HEAD" ? "GET" : method; }

// A regular expression matching `path` exactly (the library routes by std::regex).
std::string ExactPattern(const std::string& path) {
  std::string out;
  for (char c : path) {
    // Each regex metacharacter gets a backslash: "/a.b" becomes "/a\.b", so the dot matches only a
    // dot.
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool IsGuardedPath(std::string_view path) {
  return path == "/debug/transfer" || path == "/debug/zk" || path == "/api/reload" ||
         path == "/debug/pprof" || path.starts_with("/debug/pprof/");
}

bool IsLoopbackPeer(std::string_view addr) {
  std::string text(addr);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // An IPv4-mapped address keeps the IPv4 bytes in s6_addr[12..15], so byte 12 is its first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::unique_ptr<httplib::Server> BuildEngine(const std::vector<Route>& routes) {
  auto server = std::make_unique<httplib::Server>();
  ApplyListenerSettings(*server);

  std::set<RouteKey> known;
  for (const Route& r : routes) known.emplace(r.method, r.path);

  server->set_exception_handler(Recover);
  server->set_pre_routing_handler(
      [known = std::move(known)](const httplib::Request& req, httplib::Response& res) {
        using Outcome = httplib::Server::HandlerResponse;
        // The size check comes first, so an oversized request is refused before any path test.
        if (HeaderBytes(req) > kMaxHeaderBytes) {
          res.status = 431;
          return Outcome::Handled;
        }
        if (IsGuardedPath(req.path) && !IsLoopbackPeer(req.remote_addr)) {
          res.status = 403;
          res.set_content("403 forbidden: this route answers local peers only\n", kTextType);
          return Outcome::Handled;
        }
        const std::string method = RouteMethod(req.method);
        // Looked up with RouteMethod, so a HEAD request finds the GET route.
        if (known.contains({method, req.path})) return Outcome::Unhandled;
        std::string other = req.path;
        // "/api/x/" is tried as "/api/x" and "/api/x" as "/api/x/"; "/" alone becomes "//".
        if (other.size() > 1 && other.back() == '/') {
          other.pop_back();
        } else {
          other += '/';
        }
        if (!known.contains({method, other})) return Outcome::Unhandled;  // 404
        // req.path holds no query, so it is copied from the raw target.
        if (auto q = req.target.find('?'); q != std::string::npos) other += req.target.substr(q);
        // 307 makes the client repeat the same method and body; 301 is used only for GET.
        res.set_redirect(other, method == "GET" ? 301 : 307);
        return Outcome::Handled;
      });

  for (const Route& r : routes) {
    // Each handler runs inside its own catch, so that whatever it throws (not only
    // std::exception, which is all the library itself would pass on) is recovered.
    httplib::Server::Handler handler = [h = r.handler](const httplib::Request& req,
                                                       httplib::Response& res) {
      try {
        h(req, res);
      } catch (...) {
        Recover(req, res, std::current_exception());
      }
    };
    // Only these four methods are attached; a route with another method gets no handler here,
    // though it stays in the known set.
    if (r.method == "GET") {
      server->Get(ExactPattern(r.path), std::move(handler));
    } else if (r.method == "POST") {
      server->Post(ExactPattern(r.path), std::move(handler));
    } else if (r.method == "PUT") {
      server->Put(ExactPattern(r.path), std::move(handler));
    } else if (r.method == "DELETE") {
      server->Delete(ExactPattern(r.path), std::move(handler));
    }
  }
  return server;
}

}  // namespace api
