#include "collect/group_loop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "collect/counters.h"
#include "collect/mappers.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"
#include "core/random.h"

namespace collect {
namespace {

struct SinkSlot {
  absl::Mutex mu;
  ValueSink sink ABSL_GUARDED_BY(mu);
};

SinkSlot& Slot() {
  static auto* slot = new SinkSlot();  // lives as long as the process
  return *slot;
}

int64_t Millis(core::Duration d) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? ms : 0;
}

}  // namespace

void SetValueSink(ValueSink sink) {
  SinkSlot& slot = Slot();
  absl::MutexLock lock(&slot.mu);
  slot.sink = std::move(sink);
}

size_t RunPass(const FuncsAndInterval& group, const ValueSink& sink) {
  const core::SystemTime start = core::Now();
  std::vector<metrics::MetricValue> items;
  for (const NamedCollector& c : group.Fs) {
    Samples got = c.fn();
    if (!got.has_value()) {
      ERRORF("[cron][collect] items is nil, func name: %s\n", GetFunctionName(c));
    } else if (got->empty()) {
      INFOF("[cron][collect] items length is 0, func name: %s\n", GetFunctionName(c));
    } else if (items.empty()) {
      items = *std::move(got);
    } else {
      items.insert(items.end(), std::make_move_iterator(got->begin()),
                   std::make_move_iterator(got->end()));
    }
  }
  BuiltInProcesNum.fetch_add(static_cast<int64_t>(items.size()));
  const int64_t latency = Millis(core::Now() - start);
  BuiltInCurrentLatency.store(latency);
  metrics::RaiseMax(BuiltInMaxLatency, latency);
  if (items.empty()) return 0;

  const std::string endpoint = core::Config()->ip.Get();
  const int64_t timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  for (metrics::MetricValue& mv : items) {
    mv.Endpoint = endpoint;
    mv.Timestamp = timestamp;
    mv.Frequency = group.Interval;
    sink(std::move(mv));
  }
  LastUploadTime.store(core::NowUnix());
  return items.size();
}

void RunGroup(const FuncsAndInterval& group, const ValueSink& sink, int64_t max_passes) {
  const int64_t interval = group.Interval > 0 ? group.Interval : 60;
  const core::Duration period = std::chrono::seconds(interval);
  // Spreads the groups' passes (and those of many hosts) over the period.
  if (!core::SleepFor(std::chrono::seconds(core::RandInt(interval)))) return;
  core::SystemTime next = core::Now() + period;
  bool tick_pending = false;
  for (int64_t passes = 0; max_passes < 0 || passes < max_passes; ++passes) {
    if (!tick_pending) {
      core::SystemTime now = core::Now();
      // A wall clock set back must not stall the group for as long as it jumped.
      if (next - now > period) next = now + period;
      if (next > now && !core::SleepFor(next - now)) return;
      next += period;
    }
    tick_pending = false;
    RunPass(group, sink);
    const core::SystemTime now = core::Now();
    if (now >= next) {
      // Ticks came during the pass: the first is kept and runs the next pass at
      // once; the others are dropped, and the period keeps its phase.
      tick_pending = true;
      next += period * ((now - next) / period + 1);
    }
    if (core::StopRequested()) return;
  }
}

void Collect() {
  if (!core::SleepFor(std::chrono::seconds(1))) return;
  if (!core::Config()->transfer.enabled) {
    WARN("[cron][Collect] transfer is disable");
    return;
  }
  ValueSink sink;
  {
    SinkSlot& slot = Slot();
    absl::MutexLock lock(&slot.mu);
    sink = slot.sink;
  }
  // Main wires the receive queue before starting collection; running without it
  // would drop every sample, so this is a start-up error caught on first run.
  if (!sink) {
    std::fputs("[cron][Collect] no value sink set before Collect\n", stderr);
    std::abort();
  }
  for (const FuncsAndInterval& group : Mappers()) {
    std::thread([group, sink] { RunGroup(group, sink); }).detach();
  }
}

}  // namespace collect
