// Values per second that Update delivers through the transfer pool to a server on
// loopback, in batches of 100 and 1000 values, with one caller and with four; beside
// it the same batches sent by a bare gRPC client (one channel per caller, request
// built once: the transport's ceiling) and by a bare client that builds each request
// from the values as Update must. Update's figure over the ceiling is the pool's and
// client's efficiency (items_per_second in each row).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "delivery/grpc_pool.h"
#include "delivery/transfer_client.h"
#include "metrics/metric_value.h"
#include "support/log_capture.h"
#include "telvanor3.grpc.pb.h"

namespace {

// A transfer server that counts what it receives and answers like a real one.
class CountingServer final : public telvanor3::Transfer::Service {
 public:
  grpc::Status Update(grpc::ServerContext*, const telvanor3::TransferRequest* req,
                      telvanor3::TransferResponse* resp) override {
    received_.fetch_add(req->metricvalues_size(), std::memory_order_relaxed);
    resp->set_total(req->metricvalues_size());
    resp->set_latency(1);
    resp->set_sessionid(req->sessionid());
    return grpc::Status::OK;
  }
  std::atomic<int64_t> received_{0};
};

struct Bench {
  CountingServer service;
  std::unique_ptr<grpc::Server> server;
  std::string addr;
  test::LogCapture log;  // the agent log in a temp dir, removed at exit
};

Bench& Setup() {
  static Bench* b = [] {
    auto* b = new Bench();
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&b->service);
    b->server = builder.BuildAndStart();
    b->addr = "127.0.0.1:" + std::to_string(port);

    // Request and response lines of the main path are DEBUG: not built here.
    core::SetLogLevel("INFO");

    auto config = std::make_shared<core::GlobalConfig>();
    config->ip.Set("10.9.8.7");
    config->transfer.addr = b->addr;
    config->transfer.timeout = 10;
    config->transfer.token.assign("1234567890");
    core::SetConfig(config);
    delivery::InitGrpcCaches();
    return b;
  }();
  return *b;
}

std::vector<metrics::MetricValue> Batch(int n) {
  std::vector<metrics::MetricValue> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.push_back({"sys.host.disk.io.util", "10.9.8.7", "device=sda" + std::to_string(i % 16),
                   12.5 + i, 1700000000, "gauge", 60});
  }
  return out;
}

void BM_PoolUpdate(benchmark::State& state) {
  Setup();
  const std::vector<metrics::MetricValue> values = Batch(static_cast<int>(state.range(0)));
  if (!delivery::Update(values, 0).ok()) state.SkipWithError("Update failed");
  for (auto _ : state) {
    if (!delivery::Update(values, 0).ok()) {
      state.SkipWithError("Update failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PoolUpdate)->Arg(100)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

// The bare client: its own channel and stub, a deadline per call, nothing else.
template <bool kBuildEachCall>
void BareClient(benchmark::State& state) {
  Bench& b = Setup();
  const std::vector<metrics::MetricValue> values = Batch(static_cast<int>(state.range(0)));
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = telvanor3::Transfer::NewStub(
      grpc::CreateCustomChannel(b.addr, grpc::InsecureChannelCredentials(), args));
  telvanor3::TransferRequest prebuilt;
  prebuilt.set_ip("10.9.8.7");
  prebuilt.set_sessionid("0b3c9a4e-8d2f-4c1e-9a7b-5f6e4d3c2b1a");
  prebuilt.set_token("1234567890");
  delivery::FillMetricValues(values, &prebuilt);
  auto call = [&](const telvanor3::TransferRequest& req) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    telvanor3::TransferResponse resp;
    return stub->Update(&ctx, req, &resp).ok();
  };
  if (!call(prebuilt)) state.SkipWithError("call failed");
  for (auto _ : state) {
    bool ok;
    if constexpr (kBuildEachCall) {
      telvanor3::TransferRequest req;
      req.set_ip("10.9.8.7");
      req.set_sessionid("0b3c9a4e-8d2f-4c1e-9a7b-5f6e4d3c2b1a");
      req.set_token("1234567890");
      delivery::FillMetricValues(values, &req);
      ok = call(req);
    } else {
      ok = call(prebuilt);
    }
    if (!ok) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BareClientCeiling(benchmark::State& state) { BareClient<false>(state); }
BENCHMARK(BM_BareClientCeiling)->Arg(100)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

void BM_BareClientBuilding(benchmark::State& state) { BareClient<true>(state); }
BENCHMARK(BM_BareClientBuilding)->Arg(100)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Bench& b = Setup();
  core::FlushLogger();
  b.server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  return 0;
}
