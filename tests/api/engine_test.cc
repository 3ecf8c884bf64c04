// The engine every listener runs: routing, 404s, trailing-slash redirects, the
// header and body caps, recovery from a throwing handler and the peer guard.
#include "api/engine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>

#include "api/listener_settings.h"
#include "api/http_fixture.h"

namespace {

using httplib::Request;
using httplib::Response;

std::vector<api::Route> TestRoutes() {
  // Paths match exactly, /debug/pprof/ with its slash; the POST handler answers with the body's
  // length so the body cap can be checked, and the two throwing handlers throw a std::exception
  // and a plain int.
  return {
      {"GET", "/api", [](const Request&, Response& res) { res.set_content("index", "text/plain"); }},
      {"GET", "/debug/pprof/", [](const Request&, Response& res) { res.set_content("pp", "text/plain"); }},
      {"POST", "/api/update",
       [](const Request& req, Response& res) { res.set_content(std::to_string(req.body.size()), "text/plain"); }},
      {"GET", "/boom", [](const Request&, Response&) { throw std::runtime_error("handler failed"); }},
      {"GET", "/boom-int", [](const Request&, Response&) { throw 7; }},
  };
}

TEST(HttpEngineTest, UnknownPathsAndMethodsAnswer404) {
  test::EngineServer server(TestRoutes());
  httplib::Client c = server.Client();
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"POST", "/api"}, {"GET", "/api/update"}, {"GET", "/nothing"}, {"GET", "/ap"}};
  // A wrong method on a known path (POST /api, GET /api/update), an unknown path and a prefix of a
  // route (/ap) all answer 404: there is no method fallback and no prefix match.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path);
    auto r = std::string(k.method) == "GET" ? c.Get(k.path) : c.Post(k.path, "x", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
}

TEST(HttpEngineTest, TrailingSlashRedirectsToTheRouteKeepingTheQuery) {
  test::EngineServer server(TestRoutes());
  httplib::Client c = server.Client();
  // A GET with an extra slash gets a 301 to the path without it, and the query is kept.
  auto r = c.Get("/api/?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/api?x=1");
  // The reverse also holds: a route registered with a slash draws a 301 that adds it.
  r = c.Get("/debug/pprof");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/debug/pprof/");
  // A POST gets 307 rather than 301, so the client repeats the same method and body at the new
  // path.
  r = c.Post("/api/update/", "abc", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(r->get_header_value("Location"), "/api/update");
  // Once the client follows Location itself, the redirect ends at the route's own 200.
  c.set_follow_location(true);
  r = c.Get("/api/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "index");
}

TEST(HttpEngineTest, ThrowingHandlerAnswers500EmptyAndTheServerGoesOn) {
  test::EngineServer server(TestRoutes());
  httplib::Client c = server.Client();
  // Both a std::exception and an int are caught and answer 500 with an empty body; the GET
  // afterwards on the same client shows the server still serves.
  for (const char* path : {"/boom", "/boom-int"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
    EXPECT_FALSE(r->has_header("EXCEPTION_WHAT"));  // no internals leak to the client
  }
  auto r = c.Get("/api");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "index");
}

TEST(HttpEngineTest, WholeHeaderLargerThanTheCapAnswers431) {
  test::EngineServer server(TestRoutes());
  httplib::Client c = server.Client();
  // Many lines, each under the library's own 8 KiB line limit.
  auto headers_of = [](size_t total) {
    httplib::Headers h;
    // The loop runs while i*4000 < total, so it adds ceil(total/4000) values of 4000 bytes, at
    // least total bytes before names are counted: cap+4000 surely exceeds the cap, while cap-8000
    // gives values under cap-4000, leaving room for the names and the request line.
    for (size_t i = 0; i * 4000 < total; ++i) h.emplace("X-Fill-" + std::to_string(i), std::string(4000, 'a'));
    return h;
  };
  auto r = c.Get("/api", headers_of(api::kMaxHeaderBytes + 4000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  r = c.Get("/api", headers_of(api::kMaxHeaderBytes - 8000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(HttpEngineTest, BodyLargerThanTheCapAnswers413) {
  test::EngineServer server(TestRoutes());
  httplib::Client c = server.Client();
  // One byte over the cap answers 413; a 1 MiB body passes whole, and the handler echoes its
  // length, 1048576.
  auto r = c.Post("/api/update", std::string(api::kMaxBodyBytes + 1, 'x'), "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  r = c.Post("/api/update", std::string(1 << 20, 'x'), "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::to_string(1 << 20));
}

TEST(HttpEngineTest, SlowClientsDoNotHoldUpOtherRequests) {
  test::EngineServer server(TestRoutes());
  // Idle keep-alive connections, more than the library's own pool has threads.
  std::vector<int> idle;
  // Each socket sends a request line and one header but never the blank line that ends the header,
  // so the server keeps every connection waiting; the later GET must still get its answer.
  for (int i = 0; i < 12; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char partial[] = "GET /api HTTP/1.1\r\nHost: x\r\n";  // never finished
    ASSERT_GT(write(fd, partial, sizeof partial - 1), 0);
    idle.push_back(fd);
  }
  httplib::Client c = server.Client();
  auto r = c.Get("/api");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "index");
  for (int fd : idle) close(fd);
}

TEST(HttpEngineTest, GuardedPaths) {
  struct Case {
    const char* path;
    bool guarded;
  } cases[] = {
      {"/debug/transfer", true}, {"/debug/zk", true},       {"/api/reload", true},
      {"/debug/pprof", true},    {"/debug/pprof/", true},   {"/debug/pprof/heap", true},
      {"/api", false},           {"/api/config", false},    {"/api/update", false},
      {"/debug/pprofx", false},  {"/api/reload/x", false},  {"/debug", false},
  };
  // Guarded paths are the listed ones exactly plus anything under /debug/pprof/; /debug/pprofx and
  // /api/reload/x show that matching is by whole path or segment, not by prefix.
  for (const Case& k : cases) EXPECT_EQ(api::IsGuardedPath(k.path), k.guarded) << k.path;
}

TEST(HttpEngineTest, LoopbackPeers) {
  struct Case {
    const char* addr;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.255.3.4", true},         {"::1", true},
      {"::ffff:127.0.0.9", true}, {"10.11.12.13", false},   {"192.168.101.1", false},
      {"128.0.0.1", false},  {"::ffff:10.0.0.1", false},     {"::2", false},
      {"", false},           {"localhost", false},          {"127.0.0.1:80", false},
  };
  // Any 127.x.x.x address, ::1 and the IPv4-mapped form of a 127 address count as loopback; other
  // mapped addresses, ::2, empty text, host names and address:port text do not, so the input must
  // be a bare address.
  for (const Case& k : cases) EXPECT_EQ(api::IsLoopbackPeer(k.addr), k.loopback) << k.addr;
}

}  // namespace
