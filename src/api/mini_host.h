// The routes of the bare-metal listener, through which mini hosts reach the
// monitoring servers: values are forwarded with the address "<ip>-minihost",
// heartbeats and watch lists are relayed for "<ip>-mini", kernel-log rules for
// "minihost". Every relayed call runs in the request's worker thread and the
// answer waits for it. Handlers are safe for concurrent use.
#pragma once

#include <cstdint>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace api {

// GET /host: the configured `ip` as a JSON string.
void HostIp(const httplib::Request& req, httplib::Response& res);
// POST /upload: an upload request, checked (names and tags are not) and forwarded
// under "<ip>-minihost"; never to the gray service.
void Upload4MiniHost(const httplib::Request& req, httplib::Response& res);
// POST /heartbeat: a liveness heartbeat for "<ip>-mini" with the body's Count.
void Heartbeat4MiniHost(const httplib::Request& req, httplib::Response& res);
// POST /process: the watched ports and processes assigned to "<ip>-mini".
void ProcessCollectTask4MiniHost(const httplib::Request& req, httplib::Response& res);
// POST /klog: the kernel-log rules of "minihost"; the body is not read.
void KLogConfMiniHost(const httplib::Request& req, httplib::Response& res);

// The Count of a POST /heartbeat body; a null body gives 0. Error: the binder's.
absl::StatusOr<int64_t> DecodeMiniHeartbeat(std::string_view body);
// Checks a POST /process body (its fields are not used: the relayed call names the
// agent's own address). Error: the binder's.
absl::Status DecodeMiniProcessRequest(std::string_view body);

// Adds the five routes to the bare-metal engine's route table. Called once at
// start, before the HTTP server starts.
void AddMiniHostRoutes();

}  // namespace api
