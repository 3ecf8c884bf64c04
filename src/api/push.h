// The push routes of the main listener: POST /api/update (a JSON list of values,
// plain-text answers) and POST /api/upload (a token-carrying upload request, JSON
// answers with result codes). Pushed values skip the receive queue: each request
// forwards them through the transfer client in its own worker thread and answers
// after the forwarding (the /api/update values of concurrent requests share sends:
// push_group.h). Handlers are safe for concurrent use.
#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace api {

// POST /api/update. 200 "success" after the values reached the main (and, with
// `transfer.gray` set, the gray) transfer service; 400 with a plain-text reason.
void Update(const httplib::Request& req, httplib::Response& res);

// POST /api/upload. 200 {"Message":"ok","RetCode":0,"SessionId":..,"Total":n}; 400
// with a refusal code, or with the forwarding's own result table.
void Upload(const httplib::Request& req, httplib::Response& res);

// Adds both routes to the main engine's route table. Called once at start, before
// the HTTP server starts.
void AddPushRoutes();

}  // namespace api
