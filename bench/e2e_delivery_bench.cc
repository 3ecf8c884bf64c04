// Values per second from the receive queue through the batcher (batches of 1000)
// and the transfer client to agent-sink on loopback, beside a bare gRPC client
// sending the same 1000-value batches to the same sink in the same run. The
// batcher's figure over the bare client's is the delivery path's efficiency
// (items_per_second in each row).
//
// agent-sink runs as its own process from the build directory with --summary, so
// it counts values instead of printing them. The batcher's deliveries are counted
// by TransferSuccessNum, which the transfer client raises only for answered calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_values.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "delivery/grpc_pool.h"
#include "delivery/receive_data.h"
#include "delivery/transfer_client.h"
#include "delivery/transfer_counters.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "telvanor3.grpc.pb.h"

extern char** environ;

namespace {

constexpr int kBatch = 1000;
// Values fed per iteration: ten full batches.
constexpr int kPerIteration = 10 * kBatch;

struct Bench {
  pid_t sink_pid = -1;
  std::unique_ptr<test::TempDir> tmp;  // removed at the end of main
  std::string dir;
  test::LogCapture log;  // the agent log in a temp dir, removed at exit
  std::string addr;
  std::unique_ptr<delivery::ReceiveData> data;
  std::string error;
};

void StopSink(Bench& b) {
  if (b.sink_pid <= 0) return;
  ::kill(b.sink_pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(b.sink_pid, nullptr, WNOHANG) == b.sink_pid) {
      b.sink_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(b.sink_pid, SIGKILL);
  ::waitpid(b.sink_pid, nullptr, 0);
  b.sink_pid = -1;
}

// agent-sink beside this binary (both are built into the build directory), or
// the path in AGENT_SINK.
std::string SinkPath() {
  if (const char* env = std::getenv("AGENT_SINK"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "agent-sink").string();
}

// Starts agent-sink and waits (at most 20 s) for the port it chose.
bool StartSink(Bench& b) {
  const std::string sink = SinkPath();
  const std::string port_file = b.dir + "/sink.port";
  std::vector<std::string> args = {sink, "--summary", "--port-file", port_file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = b.dir + "/sink.out";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int rc = posix_spawn(&b.sink_pid, sink.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    b.error = "cannot start " + sink;
    b.sink_pid = -1;
    return false;
  }
  for (int i = 0; i < 400; ++i) {
    auto text = core::ToTrimString(port_file);
    if (text.ok() && !text->empty()) {
      b.addr = "127.0.0.1:" + *text;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  b.error = "agent-sink wrote no port file";
  return false;
}

Bench& Setup() {
  static Bench* b = [] {
    auto* b = new Bench();
    b->tmp = std::make_unique<test::TempDir>();
    b->dir = b->tmp->path();
    if (!StartSink(*b)) return b;
    // Request and response lines of the main path are DEBUG: not built here.
    core::SetLogLevel("INFO");

    auto config = std::make_shared<core::GlobalConfig>();
    config->ip.Set("10.12.34.56");
    config->transfer.addr = b->addr;
    config->transfer.timeout = 10;
    config->transfer.token.assign("1234567890");
    config->package.size = kBatch;
    config->package.frequency = 1;
    config->package.queuelen = 100000;
    // A failed batch would be spooled here; the figures are only valid without.
    config->resend.enabled = true;
    config->resend.datadir = b->dir + "/spool";
    config->resend.datadirgray = b->dir + "/spool_gray";
    core::SetConfig(config);
    delivery::InitGrpcCaches();
    delivery::InstallTransferClient();

    b->data = std::make_unique<delivery::ReceiveData>(config->package.queuelen);
    // Only the consumer runs: every iteration feeds whole batches, which it sends
    // as they fill. The batch timer would send a part of a batch at its tick and
    // leave the rest of the iteration waiting for the next one, a second later.
    b->data->StoreMetricValue();
    // The consumer starts after a random delay below 10 s; one batch shows when.
    const int64_t before = delivery::TransferSuccessNum.load();
    for (const metrics::MetricValue& v : bench::RealisticValues(kBatch)) b->data->Put(v);
    for (int i = 0; i < 300 && delivery::TransferSuccessNum.load() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (delivery::TransferSuccessNum.load() == before) b->error = "the batcher delivered nothing";
    return b;
  }();
  return *b;
}

// Producer puts 10 batches on the receive queue; the iteration ends when the
// transfer client has had all of them answered.
void BM_QueueBatcherToSink(benchmark::State& state) {
  Bench& b = Setup();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const std::vector<metrics::MetricValue> values = bench::RealisticValues(kPerIteration);
  for (auto _ : state) {
    const int64_t target = delivery::TransferSuccessNum.load() + kPerIteration;
    for (const metrics::MetricValue& v : values) b.data->Put(v);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (delivery::TransferSuccessNum.load() < target) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("values did not arrive within 60 s");
        return;
      }
      std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_QueueBatcherToSink)->UseRealTime()->MinTime(2);

// The bare client: its own channel and stub, the request built from the values
// for each call (as any sender of fresh values must), a deadline per call.
void BM_BareClientToSink(benchmark::State& state) {
  Bench& b = Setup();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const std::vector<metrics::MetricValue> values = bench::RealisticValues(kBatch);
  auto stub =
      telvanor3::Transfer::NewStub(grpc::CreateChannel(b.addr, grpc::InsecureChannelCredentials()));
  for (auto _ : state) {
    for (int n = 0; n < kPerIteration / kBatch; ++n) {
      telvanor3::TransferRequest req;
      req.set_ip("10.12.34.56");
      req.set_sessionid("0b3c9a4e-8d2f-4c1e-9a7b-5f6e4d3c2b1a");
      req.set_token("1234567890");
      delivery::FillMetricValues(values, &req);
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
      telvanor3::TransferResponse resp;
      if (!stub->Update(&ctx, req, &resp).ok()) {
        state.SkipWithError("call failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_BareClientToSink)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Bench& b = Setup();
  // Anything spooled means a delivery failed during the run.
  if (!b.dir.empty() && std::filesystem::exists(b.dir + "/spool")) {
    std::fprintf(stderr, "warning: values were spooled during the run\n");
  }
  StopSink(b);
  // Stops the batcher's tasks; their sleeps on the real clock wake within a second.
  b.data.reset();
  core::FlushLogger();
  b.tmp.reset();
  return 0;
}
