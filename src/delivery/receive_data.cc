#include "delivery/receive_data.h"

#include <cstdio>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/random.h"
#include "core/stderr_log.h"
#include "delivery/delivery_settings.h"
#include "delivery/transfer_counters.h"
#include "delivery/transfer_sender.h"

namespace delivery {

ReceiveData::ReceiveData(int64_t queuelen, SpoolWriter& writer)
    : writer_(writer), queue_(static_cast<size_t>(EffectiveQueueCapacity(queuelen))) {}

ReceiveData::~ReceiveData() {
  stopping_.store(true);
  queue_.Close();
  if (consumer_.joinable()) consumer_.join();
  if (timer_.joinable()) timer_.join();
}

bool ReceiveData::Put(metrics::MetricValue value) { return queue_.Put(std::move(value)); }

bool ReceiveData::stopping() const { return stopping_.load() || core::StopRequested(); }

bool ReceiveData::sleepUntil(core::SystemTime deadline) {
  while (true) {
    if (stopping_.load()) return false;
    core::SystemTime now = core::Now();
    if (now >= deadline) return true;
    core::Duration step = std::min<core::Duration>(deadline - now, std::chrono::seconds(1));
    if (!core::SleepFor(step)) return false;
  }
}

void ReceiveData::StoreMetricValue() {
  consumer_ = std::thread([this] { consumeLoop(); });
}

void ReceiveData::PackageDataTimer(int64_t frequency) {
  const int64_t period = EffectivePackageFrequency(frequency);
  timer_ = std::thread([this, period] { timerLoop(period); });
}

void ReceiveData::consumeLoop() {
  if (!sleepUntil(core::Now() + std::chrono::seconds(core::RandInt(10)))) return;
  core::PrintStdout("[cache][PackageDataTimer] start consumer data.\n");
  while (queue_.WaitNonEmpty()) {
    int64_t start;
    {
      absl::MutexLock lock(&mu_);
      if (stopping_.load()) return;
      // Values move from the queue into the batch under the batch mutex, so that
      // the stop step finds every accepted value either queued or in the batch.
      const size_t size = static_cast<size_t>(PackageSize());
      if (items_.size() < size) queue_.PopUpTo(size - items_.size(), &items_);
      batch_len_.store(items_.size());
      if (items_.size() < size) continue;
      start = sendLocked();
    }
    evaluateBackoff(start);
  }
}

void ReceiveData::timerLoop(int64_t period_seconds) {
  const std::chrono::seconds period(period_seconds);
  core::SystemTime deadline = core::Now() + period;
  while (sleepUntil(deadline)) {
    if (batch_len_.load() > 0) sendData();
    deadline += period;
    const core::SystemTime now = core::Now();
    if (deadline <= now) deadline = now + period;  // a long send skips missed ticks
  }
}

void ReceiveData::appendData(metrics::MetricValue value) {
  absl::MutexLock lock(&mu_);
  items_.push_back(std::move(value));
  batch_len_.store(items_.size());
}

void ReceiveData::sendData() {
  int64_t start;
  {
    absl::MutexLock lock(&mu_);
    start = sendLocked();
  }
  evaluateBackoff(start);
}

bool ReceiveData::claim(Path path) {
  absl::MutexLock lock(&inflight_mu_);
  if (inflight_.done[path]) return false;
  inflight_.done[path] = true;
  return true;
}

bool ReceiveData::attempt(Path path, const std::vector<metrics::MetricValue>& values) {
  const bool gray = path == kGray;
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      (gray ? TransferGrayRetryNum : TransferRetryNum).fetch_add(1);
      // A stop ends the attempts: the batch is stored instead.
      if (!core::SleepFor(std::chrono::seconds(core::RandInt(n == 1 ? 5 : 30))) || stopping()) {
        return false;
      }
    }
    absl::Status st =
        gray ? GetTransferSender().UpdateGary(values) : GetTransferSender().Update(values, n);
    {
      absl::MutexLock lock(&backoff_mu_);
      if (st.ok()) {
        ++(gray ? SuccessCountGray : SuccessCount);
      } else {
        ++(gray ? FailedCountGray : FailedCount);
      }
    }
    if (st.ok()) return true;
    if (gray) {
      ERROR("[grpc][sendData] sender to transfer gray failed, retry ", n);
    } else {
      ERROR("[cache][sendData] ReceiveData， sender to transfer failed, retry ", n);
    }
  }
  return false;
}

int64_t ReceiveData::sendLocked() {
  const int64_t start = core::NowUnix();
  std::shared_ptr<const std::vector<metrics::MetricValue>> batch;
  {
    absl::MutexLock lock(&inflight_mu_);
    // Once the stop has begun no send starts: the stop step stores the batch.
    if (stopping_.load()) return -1;
    // The batch leaves items_ now; appends wait on mu_ until the send is over.
    batch = std::make_shared<const std::vector<metrics::MetricValue>>(std::move(items_));
    inflight_ = InFlight{batch, {false, false}};
  }
  items_ = {};
  batch_len_.store(0);
  {
    absl::MutexLock lock(&backoff_mu_);
    ++ReqCount;
  }
  const std::shared_ptr<const core::GlobalConfig> cfg = core::Config();
  const std::vector<metrics::MetricValue>& values = *batch;

  // Main path. During a pause the batch is stored whatever resend.enabled says.
  bool main_paused;
  {
    absl::MutexLock lock(&backoff_mu_);
    main_paused = pause_[kMain].Open(core::NowUnix());
  }
  if (main_paused) {
    if (claim(kMain)) writer_.startToStore(cfg->resend.datadir, values);
  } else {
    // Once the process is stopping no call is started: the batch is stored.
    const bool delivered = !stopping() && attempt(kMain, values);
    if (claim(kMain) && !delivered && cfg->resend.enabled) {
      writer_.startToStore(cfg->resend.datadir, values);
    }
  }

  // Gray path, on the same batch whatever the main path did.
  PathPause gray_pause;
  int64_t req_count, success_gray, failed_gray;
  {
    absl::MutexLock lock(&backoff_mu_);
    gray_pause = pause_[kGray];
    req_count = ReqCount;
    success_gray = SuccessCountGray;
    failed_gray = FailedCountGray;
  }
  if (gray_pause.Open(core::NowUnix())) {
    core::PrintStdout(core::Sprintf(
        "===>[gray] reqNum: %d, success: %d, failed: %d, StartSleepTime: %d, sleep time: %d\n",
        req_count, success_gray, failed_gray, gray_pause.StartSleepTime, gray_pause.SleepTime));
    if (claim(kGray)) writer_.startToStore(cfg->resend.datadirgray, values);
  } else if (!cfg->transfer.gray.empty()) {
    const bool delivered = !stopping() && attempt(kGray, values);
    if (claim(kGray) && !delivered && cfg->resend.enabled) {
      writer_.startToStore(cfg->resend.datadirgray, values);
    }
  }

  {
    absl::MutexLock lock(&inflight_mu_);
    inflight_ = InFlight{};
  }
  return start;
}

void ReceiveData::evaluateBackoff(int64_t start) {
  if (start < 0) return;
  absl::MutexLock lock(&backoff_mu_);
  if (ReqCount < kBackoffEvaluateAfter) return;
  EvaluatePause(FailedCount, SuccessCount, start, &pause_[kMain]);
  EvaluatePause(FailedCountGray, SuccessCountGray, start, &pause_[kGray]);
  ReqCount = SuccessCount = FailedCount = SuccessCountGray = FailedCountGray = 0;
}

ReceiveData::BackoffState ReceiveData::Backoff() const {
  absl::MutexLock lock(&backoff_mu_);
  return BackoffState{ReqCount,        SuccessCount,  FailedCount,  SuccessCountGray,
                      FailedCountGray, pause_[kMain], pause_[kGray]};
}

void ReceiveData::SpoolOnStop(core::Duration wait) {
  {
    absl::MutexLock lock(&inflight_mu_);
    stopping_.store(true);
  }
  queue_.Close();
  std::vector<metrics::MetricValue> pending;
  std::shared_ptr<const std::vector<metrics::MetricValue>> inflight;
  bool inflight_left[2] = {false, false};
  bool idle;
  {
    absl::MutexLock lock(&inflight_mu_);
    idle = inflight_mu_.AwaitWithTimeout(absl::Condition(this, &ReceiveData::noBatchInFlight),
                                         absl::FromChrono(wait));
    if (!idle) {
      // A send is still inside a transfer call: take over what it has not finished.
      inflight = inflight_.values;
      for (int p : {kMain, kGray}) {
        inflight_left[p] = !inflight_.done[p];
        inflight_.done[p] = true;
      }
    }
  }
  if (idle) {
    // No send is in flight and none starts any more, so mu_ is held only for an
    // append or a move from the queue.
    absl::MutexLock lock(&mu_);
    pending = std::move(items_);
    items_ = {};
    batch_len_.store(0);
    queue_.DrainTo(&pending);
  } else {
    // The send holds mu_; the batch it took left items_ empty.
    queue_.DrainTo(&pending);
  }

  const std::shared_ptr<const core::GlobalConfig> cfg = core::Config();
  const size_t total = pending.size() + (inflight ? inflight->size() : 0);
  if (total == 0) return;
  if (!cfg->resend.enabled) {
    WARNF("[cache][SpoolOnStop] resend is disabled, %d values not stored\n", total);
    return;
  }
  auto store = [&](Path path, const std::string& dir) {
    std::vector<metrics::MetricValue> values;
    if (inflight && inflight_left[path]) values = *inflight;
    values.insert(values.end(), pending.begin(), pending.end());
    writer_.startToStore(dir, values);
  };
  store(kMain, cfg->resend.datadir);
  if (!cfg->transfer.gray.empty()) store(kGray, cfg->resend.datadirgray);
  INFOF("[cache][SpoolOnStop] %d values stored in the spool at stop\n", total);
}

namespace {
std::atomic<ReceiveData*> receive_data_cache{nullptr};
}  // namespace

ReceiveData& InitReceiveDataCache(int64_t queuelen) {
  // Lives for the whole process: tasks and the stop step use it until the end.
  auto* data = new ReceiveData(queuelen);
  receive_data_cache.store(data);
  core::AddStopStep("store the receive queue in the spool",
                    [data] { data->SpoolOnStop(std::chrono::seconds(2)); });
  return *data;
}

ReceiveData* ReceiveDataCache() { return receive_data_cache.load(); }

}  // namespace delivery
