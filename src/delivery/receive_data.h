// ReceiveData: the receive queue and the batcher. Producers put metric values on
// a bounded queue; a consumer task moves them into the current batch, which is
// sent when it reaches package.size values or when the batch timer fires. A send
// makes up to three attempts on the main path and, when transfer.gray is set, on
// the gray path; a batch a path could not deliver goes to that path's spool
// directory. A path whose attempts all failed over ten sends pauses (see
// backoff.h) and spools its batches meanwhile without calling.
//
// On stop the queued values and the current batch are written into the spool, so
// nothing accepted is lost. Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "core/clock.h"
#include "delivery/backoff.h"
#include "delivery/receive_queue.h"
#include "delivery/spool_writer.h"
#include "metrics/metric_value.h"

namespace delivery {

class ReceiveData {
 public:
  // A queue of EffectiveQueueCapacity(queuelen) values. `writer` is borrowed and
  // must outlive this.
  explicit ReceiveData(int64_t queuelen, SpoolWriter& writer = GetSpoolWriter());
  // Stops the tasks and waits for them; a task sleeping on the clock must be able
  // to wake (the real clock wakes within a second).
  ~ReceiveData();
  ReceiveData(const ReceiveData&) = delete;
  ReceiveData& operator=(const ReceiveData&) = delete;

  // Producers: adds a value, waiting while the queue is full. False once the stop
  // has begun: the value was not taken.
  bool Put(metrics::MetricValue value);

  // Starts the consumer task: after a random delay below 10 s it moves queued
  // values into the batch and sends every full batch. Call once.
  void StoreMetricValue();
  // Starts the batch timer task: every `frequency` seconds (non-positive: 60) a
  // batch that is not empty is sent. Call once.
  void PackageDataTimer(int64_t frequency);

  // Appends one value to the current batch.
  void appendData(metrics::MetricValue value) ABSL_LOCKS_EXCLUDED(mu_);
  // Sends the current batch (attempts, spooling, pauses) and empties it; then
  // evaluates the pauses. Holds the batch mutex for the whole send, so appends wait.
  // A batch found empty (the consumer sent it between the timer's look and this
  // call) is sent all the same and counts as a send in the back-off window: its
  // main-path Update succeeds without a call, and the gray path sends an empty
  // request.
  void sendData() ABSL_LOCKS_EXCLUDED(mu_);

  // The stop step: refuses further puts, waits up to `wait` for a send in progress,
  // then writes the queued values and the current batch into the spool directories
  // (when resend.enabled). A send still inside a transfer call after `wait` has the
  // undelivered part of its batch written here instead; the values are then in the
  // spool even if that call succeeds later.
  void SpoolOnStop(core::Duration wait) ABSL_LOCKS_EXCLUDED(mu_, inflight_mu_);

  size_t QueueSize() const { return queue_.Size(); }
  size_t QueueCapacity() const { return queue_.capacity(); }
  size_t BatchSize() const { return batch_len_.load(); }

  struct BackoffState {
    int64_t ReqCount, SuccessCount, FailedCount, SuccessCountGray, FailedCountGray;
    PathPause main, gray;
  };
  BackoffState Backoff() const ABSL_LOCKS_EXCLUDED(backoff_mu_);

 private:
  enum Path { kMain = 0, kGray = 1 };
  // The batch being sent, shared with the stop step while a call is in progress.
  struct InFlight {
    std::shared_ptr<const std::vector<metrics::MetricValue>> values;
    bool done[2] = {false, false};  // the path delivered or stored it
  };

  void consumeLoop() ABSL_LOCKS_EXCLUDED(mu_);
  void timerLoop(int64_t period_seconds) ABSL_LOCKS_EXCLUDED(mu_);
  // Sleeps until `deadline` in steps of at most a second; false when stopping.
  bool sleepUntil(core::SystemTime deadline);
  // Sends the batch, even an empty one. Gives the send's start second, or -1 when
  // the stop has begun and nothing was sent.
  int64_t sendLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Makes up to three attempts on `path`; true when one succeeded. Runs inside a
  // send, under the batch mutex.
  bool attempt(Path path, const std::vector<metrics::MetricValue>& values)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Marks `path` of the batch in flight as finished; false when the stop step has
  // already taken it over.
  bool claim(Path path) ABSL_LOCKS_EXCLUDED(inflight_mu_);
  void evaluateBackoff(int64_t start) ABSL_LOCKS_EXCLUDED(backoff_mu_);
  bool stopping() const;
  bool noBatchInFlight() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(inflight_mu_) {
    return inflight_.values == nullptr;
  }

  SpoolWriter& writer_;
  ReceiveQueue queue_;

  // The batch mutex. A send holds it from taking the batch to the end of its last
  // attempt, the retry pauses and the calls' deadlines included, so that appends
  // (and, through the full queue, the producers) wait while a batch is being sent:
  // this is what bounds memory when delivery is slow. Taken before inflight_mu_
  // and backoff_mu_, never after them.
  absl::Mutex mu_;
  std::vector<metrics::MetricValue> items_ ABSL_GUARDED_BY(mu_);  // the current batch
  std::atomic<size_t> batch_len_{0};  // items_.size(), readable without mu_

  // Lets the stop step see a send in progress without waiting for mu_, which a
  // send may hold for minutes.
  mutable absl::Mutex inflight_mu_;
  InFlight inflight_ ABSL_GUARDED_BY(inflight_mu_);

  mutable absl::Mutex backoff_mu_;
  int64_t ReqCount ABSL_GUARDED_BY(backoff_mu_) = 0;      // sends since the last evaluation
  int64_t SuccessCount ABSL_GUARDED_BY(backoff_mu_) = 0;  // main attempts that succeeded
  int64_t FailedCount ABSL_GUARDED_BY(backoff_mu_) = 0;   // main attempts that failed
  int64_t SuccessCountGray ABSL_GUARDED_BY(backoff_mu_) = 0;
  int64_t FailedCountGray ABSL_GUARDED_BY(backoff_mu_) = 0;
  PathPause pause_[2] ABSL_GUARDED_BY(backoff_mu_);

  // Set once the stop has begun. The stop step sets it under inflight_mu_, and a
  // send tests it there before it takes the batch: a send either started before
  // (and the stop step sees it in flight) or never starts.
  std::atomic<bool> stopping_{false};
  std::thread consumer_;
  std::thread timer_;
};

// Creates the process-wide ReceiveData with a queue of `queuelen` values
// (package.queuelen), publishes it as ReceiveDataCache and adds its stop step
// (SpoolOnStop) to the stop sequence. Called once by main at start.
ReceiveData& InitReceiveDataCache(int64_t queuelen);

// The process-wide ReceiveData; null before InitReceiveDataCache.
ReceiveData* ReceiveDataCache();

}  // namespace delivery
