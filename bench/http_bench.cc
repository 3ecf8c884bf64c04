// Requests per second of POST /api/update carrying ten values, from 16 keep-alive
// connections for 10 s (HTTP_BENCH_SECONDS overrides), against the push handler on
// an httplib server that forwards to a loopback transfer server answering at once;
// beside it the same load against a bare httplib server answering "success" (the
// HTTP layer's ceiling). Each row gives requests/s, the p50 and p99 latency, and the
// process CPU per request (clients, server and transfer fake together: the
// difference between the rows is what the handler and its forwarding cost), and
// the requests that got no answer ("failed"; the first one's error goes to stderr).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/push.h"
#include "core/config.h"
#include "core/log.h"
#include "delivery/grpc_pool.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "telvanor3.grpc.pb.h"

namespace {

constexpr int kConnections = 16;

class CountingTransfer final : public telvanor3::Transfer::Service {
 public:
  grpc::Status Update(grpc::ServerContext*, const telvanor3::TransferRequest* req,
                      telvanor3::TransferResponse* resp) override {
    received.fetch_add(req->metricvalues_size(), std::memory_order_relaxed);
    resp->set_total(req->metricvalues_size());
    resp->set_sessionid(req->sessionid());
    return grpc::Status::OK;
  }
  std::atomic<int64_t> received{0};
};

// With HTTP_BENCH_KEEP set, connections are kept for the whole run; otherwise the
// server closes each after httplib's default of 5 requests and the client dials
// again (what the agent's listeners do unless told otherwise).
void KeepConnections(httplib::Server& s) {
  if (std::getenv("HTTP_BENCH_KEEP") != nullptr) s.set_keep_alive_max_count(1 << 30);
}

struct Setup {
  CountingTransfer transfer;
  std::unique_ptr<grpc::Server> grpc_server;
  test::LogCapture log;  // the agent log in a temp dir, removed at exit
  std::unique_ptr<test::LoopbackHttp> push, bare;

  Setup() {
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&transfer);
    grpc_server = builder.BuildAndStart();
    core::SetLogLevel("INFO");  // request lines of the main path are DEBUG
    auto config = std::make_shared<core::GlobalConfig>();
    config->ip.Set("10.9.8.7");
    config->transfer.addr = "127.0.0.1:" + std::to_string(port);
    config->transfer.timeout = 10;
    config->transfer.token.assign("1234567890");
    core::SetConfig(config);
    delivery::InitGrpcCaches();
    // One worker per connection, so all sixteen are served at once.
    push = std::make_unique<test::LoopbackHttp>(
        [](httplib::Server& s) {
          KeepConnections(s);
          s.Post("/api/update", api::Update);
        },
        kConnections);
    bare = std::make_unique<test::LoopbackHttp>(
        [](httplib::Server& s) {
          KeepConnections(s);
          s.Post("/api/update", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("success", "text/plain; charset=utf-8");
          });
        },
        kConnections);
  }
};

Setup& Get() {
  static Setup* s = new Setup();
  return *s;
}

std::string TenValues() {
  std::string body = "[";
  for (int i = 0; i < 10; ++i) {
    if (i) body += ',';
    body += R"({"Metric":"app.requests.count","Endpoint":"10.9.8.7","Tags":"route=/api/v)" +
            std::to_string(i) + R"(","Value":)" + std::to_string(100 + i) +
            R"(,"Timestamp":1700000000,"MetricType":"gauge","Frequency":60})";
  }
  return body + "]";
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunLoad(benchmark::State& state, int port) {
  const char* env = std::getenv("HTTP_BENCH_SECONDS");
  const auto duration = std::chrono::seconds(env ? std::atoi(env) : 10);
  const std::string body = TenValues();
  for (auto _ : state) {
    std::atomic<int64_t> failures{0};
    std::mutex first_mu;
    std::string first_failure;
    std::vector<std::vector<double>> latencies(kConnections);
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + duration;
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(std::chrono::seconds(30));  // a slow answer is measured, not failed
        std::vector<double>& mine = latencies[c];
        while (std::chrono::steady_clock::now() < end) {
          const auto t0 = std::chrono::steady_clock::now();
          httplib::Result r = client.Post("/api/update", body, "application/json");
          const auto t1 = std::chrono::steady_clock::now();
          if (!r || r->status != 200) {
            if (failures++ == 0) {
              std::lock_guard<std::mutex> lock(first_mu);
              first_failure = r ? std::to_string(r->status) + " " + r->body
                                : httplib::to_string(r.error());
            }
          }
          mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      });
    }
    for (std::thread& t : clients) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    const double n = static_cast<double>(all.size());
    if (all.empty()) {
      state.SkipWithError("no request completed");
      return;
    }
    if (failures > 0) std::fprintf(stderr, "first failed request: %s\n", first_failure.c_str());
    state.counters["failed"] = static_cast<double>(failures.load());
    state.counters["req_per_s"] = n / elapsed;
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    state.counters["max_us"] = all.back();
    state.counters["cpu_us_per_req"] = cpu * 1e6 / n;
    state.SetIterationTime(elapsed);
  }
}

void BM_PushUpdate(benchmark::State& state) { RunLoad(state, Get().push->port()); }
void BM_BareSuccess(benchmark::State& state) { RunLoad(state, Get().bare->port()); }

BENCHMARK(BM_PushUpdate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareSuccess)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
