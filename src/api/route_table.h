// Routes that other parts of the local HTTP API put on the listeners: the push
// routes and the statistics routes on the main engine, the mini-host routes on the
// bare-metal engine. They are added once at start, before StartHttp builds the
// engines, and read by StartHttp after it registered its own routes. Safe for
// concurrent use; the handlers themselves run on the listeners' worker threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace api {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

enum class Engine { kMain, kBareMetal };

struct Route {
  std::string method;  // "GET" or "POST"
  std::string path;
  Handler handler;
};

// Adds `route` to the table of `engine`; routes keep the order they were added in.
void AddRoute(Engine engine, Route route);

// The routes added for `engine` so far.
std::vector<Route> AddedRoutes(Engine engine);

// Tests only: empties both tables.
void ClearAddedRoutesForTest();

}  // namespace api
