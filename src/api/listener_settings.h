// The limits every HTTP listener of the agent runs with (main, loopback and
// bare-metal alike), applied by one function so that the three cannot drift apart.
// Called while a listener is being built, before it serves; not thread-safe for one
// server, safe for distinct servers.
//
// What the HTTP library (cpp-httplib 0.11.4, shipped compiled) enforces by itself,
// whatever we set: a request line longer than 8 KiB answers 414 and a single header
// line longer than 8 KiB answers 400. It has no cap on the whole header, so ours
// (kMaxHeaderBytes, answered 431) is checked on the parsed request before routing.
#pragma once

#include <cstddef>
#include <ctime>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace api {

// The whole request header: request line and every header line.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
// A request body; larger bodies answer 413 unread.
inline constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
// A connection waiting for its next request is closed after this long.
inline constexpr time_t kIdleSeconds = 600;
// A client that sends (or takes) nothing for this long in the middle of a request
// or answer loses its connection.
inline constexpr time_t kStallSeconds = 60;
// Connections served at once by one listener; each has a thread of its own, so an
// idle keep-alive or a slow client never holds up another connection's request.
// Past this many, new connections wait for a free worker.
inline constexpr size_t kMaxWorkers = 512;

// Sets the limits above, TCP_NODELAY (without it every keep-alive answer waits for
// the peer's delayed ACK), the worker pool and exclusive binding (an address and
// port in use by another socket fails to bind) on `server`.
void ApplyListenerSettings(httplib::Server& server);

// The size of the request's header as it came on the wire: request line plus each
// "Name: value" line with its CRLF, plus the closing CRLF.
size_t HeaderBytes(const httplib::Request& req);

}  // namespace api
