// The scheduler of one running plugin: a task of its own that waits a random offset
// below the plugin's period, then runs the plugin once per period. A run is never
// interrupted by Stop and never overlaps another run of the same plugin: ticks that
// pass during a run collapse into one pending tick. Made, started and stopped by
// the plugin table (plugins.h) from the plugin sync task.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "control/monitor_item.h"

namespace control {

class PluginScheduler {
 public:
  // What a tick does; PluginRun unless a benchmark or test says otherwise.
  using RunFn = std::function<void(const MonitorItem&)>;

  // `plugin`'s Frequency of 0 or less becomes 60 (a negative one gives no valid
  // offset or period).
  explicit PluginScheduler(MonitorItem plugin, RunFn run = nullptr);
  // Stops the task and waits for it to end, and so for a run in progress.
  ~PluginScheduler();
  PluginScheduler(const PluginScheduler&) = delete;
  PluginScheduler& operator=(const PluginScheduler&) = delete;

  // Starts the task. Called once.
  void Schedule();
  // Closes Quit: the task ends after the run in progress, if any, without waiting
  // here. It sees the flag within a second of the process clock.
  void Stop();
  // True once the task has ended (or was never started).
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  const MonitorItem& Plugin() const { return plugin_; }

 private:
  void Task();

  // Constant after construction.
  const MonitorItem plugin_;
  const RunFn run_;

  std::atomic<bool> quit_{false};
  std::atomic<bool> finished_{true};
  std::thread task_;  // set by Schedule, joined by the destructor
};

}  // namespace control
