// An in-process HeartBeater server on 127.0.0.1 and a free port for the control
// tests: records every request, answers from what the test set, and fails the calls
// it is told to. Stopped when destroyed.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "telvanor3.grpc.pb.h"

namespace test {

// Derives from the generated HeartBeater service. Each of the four handlers holds mu_, records the
// request, fills the response, and returns Outcome. Outcome numbers calls across all methods
// together and decides whether each one fails.
class TestHbsServer final : public telvanor3::HeartBeater::Service {
 public:
  TestHbsServer() {
    grpc::ServerBuilder builder;
    // Port 0 makes gRPC choose a free port, which BuildAndStart writes into port_.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    // The server refers to this object, so the destructor stops the server before the object goes
    // away.
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~TestHbsServer() override {
    if (server_) {
      // In-flight calls get two seconds to finish, then Wait blocks until the server has stopped.
      server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
      server_->Wait();
    }
  }

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every call fails with UNAVAILABLE while `fail_all` is set; besides, the calls
  // numbered in `fail_calls` (1 = the first call of any method) fail.
  std::atomic<bool> fail_all{false};
  // Replaces any earlier list rather than adding to it.
  void FailCalls(std::vector<int> numbers) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    fail_calls_ = std::move(numbers);
  }

  // Answers of MonitorItems and KernelLogConf: each call takes the next one of the
  // queue; the last one is repeated.
  void AddPlugins(telvanor3::MonitorItemsResponse r) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    plugins_.push_back(std::move(r));
  }
  void AddKlog(telvanor3::KernelLogConfResponse r) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    klog_.push_back(std::move(r));
  }

  int calls() const ABSL_LOCKS_EXCLUDED(mu_) {
    // Each getter locks and returns a copy, so tests can read while calls are still arriving.
    absl::MutexLock lock(&mu_);
    return calls_;
  }
  std::vector<telvanor3::HeartbeatAliveRequest> alive() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return alive_;
  }
  std::vector<telvanor3::ReportVersionRequest> versions() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return versions_;
  }
  std::vector<telvanor3::MonitorItemsRequest> items() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return items_;
  }
  std::vector<telvanor3::KernelLogConfRequest> klogs() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return klogs_;
  }

  grpc::Status MonitorItems(grpc::ServerContext*, const telvanor3::MonitorItemsRequest* req,
                            telvanor3::MonitorItemsResponse* resp) override {
    absl::MutexLock lock(&mu_);
    items_.push_back(*req);
    // With nothing queued, the response stays default and empty.
    if (!plugins_.empty()) {
      *resp = plugins_.front();
      // The last queued answer is never removed, so later calls repeat it.
      if (plugins_.size() > 1) plugins_.pop_front();
    }
    return Outcome();
  }
  grpc::Status KernelLogConf(grpc::ServerContext*, const telvanor3::KernelLogConfRequest* req,
                             telvanor3::KernelLogConfResponse* resp) override {
    absl::MutexLock lock(&mu_);
    klogs_.push_back(*req);
    if (!klog_.empty()) {
      *resp = klog_.front();
      if (klog_.size() > 1) klog_.pop_front();
    }
    return Outcome();
  }
  grpc::Status HeartbeatAlive(grpc::ServerContext*, const telvanor3::HeartbeatAliveRequest* req,
                              telvanor3::HeartbeatAliveResponse* resp) override {
    absl::MutexLock lock(&mu_);
    alive_.push_back(*req);
    resp->set_ip(req->ip());
    resp->set_count(req->count());
    // Adding one lets a test tell the answer's timestamp apart from the request's.
    resp->set_timestamp(req->timestamp() + 1);
    return Outcome();
  }
  grpc::Status ReportVersion(grpc::ServerContext*, const telvanor3::ReportVersionRequest* req,
                             telvanor3::ReportVersionResponse* resp) override {
    absl::MutexLock lock(&mu_);
    versions_.push_back(*req);
    // The request's session id is echoed back in the response.
    resp->set_sessionid(req->sessionid());
    return Outcome();
  }

 private:
  grpc::Status Outcome() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // The number rises on failing calls too, so fail_calls_ counts every call of every method. For
    // example, with {1, 2, 4} the third call passes.
    const int n = ++calls_;
    bool fail = fail_all.load();
    for (int f : fail_calls_) fail = fail || f == n;
    return fail ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "test hbs refuses")
                : grpc::Status::OK;
  }

  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  // Mutable so the const getters can lock it.
  mutable absl::Mutex mu_;
  int calls_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<int> fail_calls_ ABSL_GUARDED_BY(mu_);
  std::deque<telvanor3::MonitorItemsResponse> plugins_ ABSL_GUARDED_BY(mu_);
  std::deque<telvanor3::KernelLogConfResponse> klog_ ABSL_GUARDED_BY(mu_);
  std::vector<telvanor3::HeartbeatAliveRequest> alive_ ABSL_GUARDED_BY(mu_);
  std::vector<telvanor3::ReportVersionRequest> versions_ ABSL_GUARDED_BY(mu_);
  std::vector<telvanor3::MonitorItemsRequest> items_ ABSL_GUARDED_BY(mu_);
  std::vector<telvanor3::KernelLogConfRequest> klogs_ ABSL_GUARDED_BY(mu_);
};

}  // namespace test
