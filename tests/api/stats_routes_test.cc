/*
 * Exercises the stats and metrics routes over real loopback HTTP. AddStatsRoutes fills an
 * added-route table that AddedRoutes reads per engine, and each test clears that table before and
 * after so the next test finds it empty. TestServer copies the handlers into its own httplib
 * server, so the table can be cleared once the server is built. The exposition tests check what
 * ExpositionHandler writes from a registry, that it counts its own requests only after answering,
 * and that the whole exposition passes the promtool check with two known lint findings.
 */
#include "api/stats_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "api/exposition.h"
#include "api/route_table.h"
#include "api/stats.h"
#include "delivery/grpc_pool.h"
#include "metrics/host_gauges.h"
#include "metrics/promtool.h"
#include "metrics/registry.h"
#include "support/wait.h"

namespace api {
namespace {

// A loopback server carrying the given routes; stopped when destroyed.
class TestServer {
 public:
  // The port is bound before the listen thread starts, so Client can use port_ at once. WaitUntil
  // then polls is_running for up to 5 s, so the first request does not race the listen loop.
  explicit TestServer(const std::vector<Route>& routes) {
    server_.set_tcp_nodelay(true);
    for (const Route& r : routes) {
      // Only Get is registered here, so a route with another method would be served as GET; this
      // expectation flags such a route by its path.
      EXPECT_EQ(r.method, "GET") << r.path;
      server_.Get(r.path, r.handler);
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test::WaitUntil([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  // stop makes listen_after_bind return; joining before stopping would block forever.
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  // Each call makes a fresh client, so every test thread has its own connection. The timeouts, in
  // seconds, keep a hung handler from stalling the test.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Order counts: stats is added before metrics, and nothing goes to the bare-metal engine.
TEST(StatsRoutesTest, AddsBothRoutesToTheMainEngine) {
  ClearAddedRoutesForTest();
  AddStatsRoutes();
  std::vector<Route> main = AddedRoutes(Engine::kMain);
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0].method + " " + main[0].path, "GET /api/stats");
  EXPECT_EQ(main[1].method + " " + main[1].path, "GET /api/metrics");
  EXPECT_TRUE(AddedRoutes(Engine::kBareMetal).empty());
  ClearAddedRoutesForTest();
}

TEST(StatsRoutesTest, ConcurrentStatsRequestsEachGetAWholeDocument) {
  delivery::InitGrpcCaches();
  ClearAddedRoutesForTest();
  AddStatsRoutes();
  TestServer server(AddedRoutes(Engine::kMain));
  // The server already holds copies of the handlers, so clearing the table here does not affect
  // it.
  ClearAddedRoutesForTest();

  // Four requests run at once, each writing only its own string. A failed request, a non-200
  // status or another content type leaves that string empty. The check then fails through
  // ASSERT_FALSE on the main thread rather than inside a client thread.
  std::vector<std::string> bodies(4);
  std::vector<std::thread> clients;
  for (std::string& body : bodies) {
    clients.emplace_back([&server, &body] {
      httplib::Client c = server.Client();
      auto res = c.Get("/api/stats");
      if (!res || res->status != 200) return;
      if (res->get_header_value("Content-Type") != "application/json; charset=utf-8") return;
      body = res->body;
    });
  }
  for (std::thread& t : clients) t.join();
  for (const std::string& body : bodies) {
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.front(), '{');
    EXPECT_EQ(body.back(), '}');
    size_t at = 0;
    // Each search starts at the previous group's match, so the eight groups must appear as objects
    // in this byte order.
    for (const char* group : {"buildin", "data", "hbsconninfo", "plugin", "proc", "thirdpart",
                              "transfer", "transferconninfo"}) {
      size_t found = body.find(std::string("\"") + group + "\":{", at);
      ASSERT_NE(found, std::string::npos) << group << " in " << body;
      at = found;  // groups in byte order
    }
    EXPECT_NE(body.find("\"telvanor3.collect.threads" + std::string(kStatsLabel) + "\":"),
              std::string::npos);
  }
}

TEST(ExpositionHandlerTest, CountsItsOwnRequestsAfterAnswering) {
  metrics::Registry registry;
  metrics::HostGauges gauges;
  ASSERT_TRUE(metrics::RegisterHostGauges(registry, gauges).ok());
  ExpositionHandler handler(registry);
  ASSERT_TRUE(handler.RegisterOwnMetrics(registry).ok());
  EXPECT_FALSE(handler.RegisterOwnMetrics(registry).ok());  // registered once only
  gauges.loadavg1min.Set(0.5);

  // The handler is captured by reference. It is declared before the server, so it outlives the
  // server's threads.
  TestServer server(
      {{"GET", "/api/metrics",
        [&handler](const httplib::Request& q, httplib::Response& r) { handler.Serve(q, r); }}});
  httplib::Client c = server.Client();
  // The handler updates its own metrics only after writing a response. So the first body has its
  // summaries at count 0 and no http_requests_total sample.
  auto first = c.Get("/api/metrics");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(first->body.find("sys_host_loadavg1min 0.5\n"), std::string::npos);
  EXPECT_EQ(first->body.find("http_requests_total{"), std::string::npos);  // not counted yet
  EXPECT_NE(first->body.find("http_request_size_bytes_count{handler=\"prometheus\"} 0\n"),
            std::string::npos);

  auto second = c.Get("/api/metrics");
  ASSERT_TRUE(second);
  const std::string& text = second->body;
  EXPECT_NE(
      text.find("# TYPE http_requests_total counter\n"
                "http_requests_total{code=\"200\",handler=\"prometheus\",method=\"get\"} 1\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("http_request_duration_microseconds_count{handler=\"prometheus\"} 1\n"),
            std::string::npos);
  // The second exposition records the first response: its size sum is the first body's byte count,
  // formatted the way the exposition formats values.
  EXPECT_NE(text.find("http_response_size_bytes_sum{handler=\"prometheus\"} " +
                      metrics::FormatValue(static_cast<double>(first->body.size())) + "\n"),
            std::string::npos)
      << text;
  // With one observation recorded, the request size median is a number, not NaN.
  EXPECT_EQ(text.find("http_request_size_bytes{handler=\"prometheus\",quantile=\"0.5\"} NaN"),
            std::string::npos);
}

// Memory gauges registered after the handler is built still show up, so Serve reads the registry
// on every call. The handler is driven directly, without a server.
TEST(ExpositionHandlerTest, MemoryGaugesAppearAfterTheFirstMemoryPass) {
  metrics::Registry registry;
  metrics::HostGauges gauges;
  ASSERT_TRUE(metrics::RegisterHostGauges(registry, gauges).ok());
  ExpositionHandler handler(registry);
  httplib::Request req;
  req.method = "GET";
  httplib::Response before, after;
  handler.Serve(req, before);
  EXPECT_EQ(before.body.find("sys_host_memory_"), std::string::npos);
  ASSERT_TRUE(metrics::RegisterMemoryGauges(registry, gauges).ok());
  gauges.memory_used.Set(42);
  handler.Serve(req, after);
  EXPECT_NE(after.body.find("sys_host_memory_used 42\n"), std::string::npos);
}

TEST(ExpositionHandlerTest, PromtoolAcceptsTheAgentsWholeExposition) {
  // What the agent's registry holds: host gauges, the process collector and the
  // handler's own metrics, with a gauge without help text among them.
  metrics::Registry registry;
  metrics::HostGauges gauges;
  ASSERT_TRUE(metrics::RegisterHostGauges(registry, gauges).ok());
  ASSERT_TRUE(RegisterSelfMetrics(registry).ok());
  EXPECT_FALSE(RegisterSelfMetrics(registry).ok());
  // An empty help text and a label value with quotes, so the check also covers help-less gauges
  // and label escaping.
  metrics::GaugeVec alive({"sys", "host", "process_alive", ""}, {"process", "pid"});
  ASSERT_TRUE(registry.Register(alive).ok());
  alive.Set({"sshd \"main\"", "1"}, 1);
  gauges.cpu_usage.Set({"cpu"}, 12.5);
  EXPECT_TRUE(registry.IsRegistered("process_open_fds"));
  EXPECT_TRUE(registry.IsRegistered("http_requests_total"));

  httplib::Request req;
  req.method = "GET";
  req.target = "/api/metrics";
  httplib::Response res;
  MetricsHandler().Serve(req, res);  // so the summaries hold an observation
  std::string text = registry.Expose();
  EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# HELP sys_host_process_alive \n"), std::string::npos);
  // The text parses (a format error exits 1); the linter's only findings (exit 3)
  // are the two names kept as scrapers of this agent know them: the request
  // duration in microseconds and the process gauge without help text.
  core::CmdResult check = test::PromtoolCheck(text);
  EXPECT_EQ(check.status.message(), "exit status 3") << check.out << check.err << "\n" << text;
  EXPECT_EQ(check.out + check.err,
            "http_request_duration_microseconds use base unit \"seconds\" instead of "
            "\"microseconds\"\n"
            "sys_host_process_alive no help text\n");
}

}  // namespace
}  // namespace api
