// agent-sink's gRPC services: Transfer (values in, printed on standard output) and
// HeartBeater (answers read from a JSON file). Safe for concurrent calls.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "sink_options.h"
#include "telvanor3.grpc.pb.h"

namespace sink {

// Writes received values to standard output: one JSON line per value, or with
// `summary` a per-metric count table reprinted once a second while it changes.
class ValuePrinter {
 public:
  explicit ValuePrinter(bool summary);
  ~ValuePrinter();  // stops the summary thread
  void Print(const telvanor3::TransferRequest& req) ABSL_LOCKS_EXCLUDED(mu_);
  void Print(const telvanor3::TransferStringRequest& req) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void SummaryLoop() ABSL_LOCKS_EXCLUDED(mu_);
  void PrintSummaryLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Adds one request to the summary.
  template <class Request>
  void Count(const Request& req) ABSL_LOCKS_EXCLUDED(mu_);
  // Writes the lines of one request to standard output in one piece.
  void Write(const std::string& out) ABSL_LOCKS_EXCLUDED(mu_);

  const bool summary_;
  // Also held while a request's lines are written, so that concurrent calls never
  // interleave their lines on standard output.
  absl::Mutex mu_;
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  bool changed_ ABSL_GUARDED_BY(mu_) = false;
  int64_t requests_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t values_ ABSL_GUARDED_BY(mu_) = 0;
  std::map<std::string, int64_t> counts_ ABSL_GUARDED_BY(mu_);
  std::thread thread_;
};

class TransferSink final : public telvanor3::Transfer::Service {
 public:
  TransferSink(const Options& options, ValuePrinter& printer)
      : options_(options), printer_(printer) {}
  grpc::Status Update(grpc::ServerContext* ctx, const telvanor3::TransferRequest* req,
                      telvanor3::TransferResponse* resp) override;
  grpc::Status StringUpdate(grpc::ServerContext* ctx, const telvanor3::TransferStringRequest* req,
                            telvanor3::TransferStringResponse* resp) override;

 private:
  // The refusal for a call, or OK; waits --delay-ms first.
  grpc::Status Gate(grpc::ServerContext* ctx, const std::string& token);
  template <class R>
  void Answer(int64_t n, const std::string& session, R* resp);

  const Options& options_;
  ValuePrinter& printer_;
  std::atomic<int64_t> calls_{0};  // transfer calls that reached the failure share
};

class HeartbeatSink final : public telvanor3::HeartBeater::Service {
 public:
  explicit HeartbeatSink(const Options& options) : options_(options) {}
  grpc::Status KernelLogConf(grpc::ServerContext* ctx, const telvanor3::KernelLogConfRequest* req,
                             telvanor3::KernelLogConfResponse* resp) override;
  grpc::Status HeartbeatAlive(grpc::ServerContext* ctx, const telvanor3::HeartbeatAliveRequest* req,
                              telvanor3::HeartbeatAliveResponse* resp) override;
  grpc::Status MonitorItems(grpc::ServerContext* ctx, const telvanor3::MonitorItemsRequest* req,
                            telvanor3::MonitorItemsResponse* resp) override;
  grpc::Status ReportVersion(grpc::ServerContext* ctx, const telvanor3::ReportVersionRequest* req,
                             telvanor3::ReportVersionResponse* resp) override;

 private:
  grpc::Status Gate(const char* method, const std::string& ip);
  const Options& options_;
};

}  // namespace sink
