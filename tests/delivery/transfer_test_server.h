// An in-process Transfer server on 127.0.0.1 and a free port for the delivery
// tests: records what arrives (requests and the peer address of each call, which
// names the client connection) and answers as told. Stopped when destroyed.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "telvanor3.grpc.pb.h"

namespace test {

class TestTransferServer final : public telvanor3::Transfer::Service {
 public:
  TestTransferServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~TestTransferServer() override { Stop(); }

  void Stop() {
    if (server_) {
      server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
      server_->Wait();
      server_.reset();
    }
  }

  bool ok() const { return server_ != nullptr && port_ > 0; }
  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // Answers: every call fails with `fail_code` when it is not OK; Invalid is
  // `invalid`, or the number of values when `invalid_all`; Latency is `latency`.
  std::atomic<int> fail_code{grpc::StatusCode::OK};
  std::atomic<int64_t> invalid{0};
  std::atomic<bool> invalid_all{false};
  std::atomic<int64_t> latency{0};
  std::atomic<int64_t> total_override{-1};  // Total to report; -1: the number of values
  std::atomic<int> delay_ms{0};
  // Calls the caller gave up (its deadline passed) before the server answered.
  std::atomic<int> abandoned{0};

  std::vector<telvanor3::TransferRequest> requests() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return requests_;
  }
  std::vector<telvanor3::TransferStringRequest> string_requests() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return string_requests_;
  }
  std::vector<std::string> peers() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return peers_;
  }
  size_t calls() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return peers_.size();
  }

  grpc::Status Update(grpc::ServerContext* ctx, const telvanor3::TransferRequest* req,
                      telvanor3::TransferResponse* resp) override {
    {
      absl::MutexLock lock(&mu_);
      requests_.push_back(*req);
      peers_.push_back(ctx->peer());
    }
    return Answer(ctx, req->metricvalues_size(), req->sessionid(), resp);
  }

  grpc::Status StringUpdate(grpc::ServerContext* ctx, const telvanor3::TransferStringRequest* req,
                            telvanor3::TransferStringResponse* resp) override {
    {
      absl::MutexLock lock(&mu_);
      string_requests_.push_back(*req);
      peers_.push_back(ctx->peer());
    }
    return Answer(ctx, req->metricvalues_size(), req->sessionid(), resp);
  }

 private:
  template <class R>
  grpc::Status Answer(grpc::ServerContext* ctx, int64_t n, const std::string& session, R* resp) {
    // A slow server: answers after `delay_ms`, or gives up when the caller has.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms.load());
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ctx->IsCancelled()) {
      abandoned.fetch_add(1);
      return grpc::Status::CANCELLED;
    }
    if (int code = fail_code.load(); code != grpc::StatusCode::OK) {
      return grpc::Status(static_cast<grpc::StatusCode>(code), "test server refuses");
    }
    const int64_t total = total_override.load();
    resp->set_total(total >= 0 ? total : n);
    resp->set_invalid(invalid_all.load() ? n : invalid.load());
    resp->set_latency(latency.load());
    resp->set_message("ok");
    resp->set_sessionid(session);
    return grpc::Status::OK;
  }

  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  mutable absl::Mutex mu_;
  std::vector<telvanor3::TransferRequest> requests_ ABSL_GUARDED_BY(mu_);
  std::vector<telvanor3::TransferStringRequest> string_requests_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> peers_ ABSL_GUARDED_BY(mu_);
};

}  // namespace test
