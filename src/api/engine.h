// An engine: one HTTP server with a list of routes, the listener limits, the peer
// guard, trailing-slash redirects and the recovery that turns a failing handler into
// a 500. The main, loopback and bare-metal listeners are each one engine. Built on
// one thread before serving; the handlers then run on the server's workers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/route_table.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace api {

inline constexpr char kJsonType[] = "application/json; charset=utf-8";
inline constexpr char kTextType[] = "text/plain; charset=utf-8";

// A server answering `routes` (first match wins; a method and path absent from the
// list answer 404). Before routing, in this order:
//   - a header larger than kMaxHeaderBytes answers 431;
//   - a guarded path (IsGuardedPath) asked by a peer that is not loopback answers 403;
//   - a path that is a route only with a trailing slash added or removed is
//     redirected there (301 for GET and HEAD, 307 otherwise), its query kept.
// A handler that throws answers 500 with an empty body; the report goes to standard
// error and the server goes on.
std::unique_ptr<httplib::Server> BuildEngine(const std::vector<Route>& routes);

// True for the routes that change the running agent or show its internals: the
// debug routes, the reload and everything under /debug/pprof.
bool IsGuardedPath(std::string_view path);
// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8 peers.
bool IsLoopbackPeer(std::string_view addr);

}  // namespace api
