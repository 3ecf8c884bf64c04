/*
 * Runs one plugin on a fixed period on a thread of its own. The constructor fixes the Frequency,
 * Schedule starts Task, and Stop raises quit_. The destructor stops and joins, so destroying a
 * scheduler waits for any run in progress.
 */
#include "control/plugin_scheduler.h"

#include <chrono>
#include <utility>

#include "control/plugin_run.h"
#include "control/ticker.h"
#include "core/log.h"
#include "core/random.h"

namespace control {
namespace {

constexpr int64_t kDefaultFrequency = 60;

MonitorItem WithValidFrequency(MonitorItem plugin) {
  // A Frequency of -10, for example, becomes 60, so RandInt and the ticker always get a positive
  // period.
  if (plugin.Frequency <= 0) plugin.Frequency = kDefaultFrequency;
  return plugin;
}

}  // namespace

PluginScheduler::PluginScheduler(MonitorItem plugin, RunFn run)
    : plugin_(WithValidFrequency(std::move(plugin))),
      run_(run ? std::move(run) : RunFn(&PluginRun)) {}

PluginScheduler::~PluginScheduler() {
  Stop();
  if (task_.joinable()) task_.join();
}

void PluginScheduler::Schedule() {
  // Cleared before the thread exists, so Finished() cannot report true between Schedule and the
  // start of Task.
  finished_.store(false, std::memory_order_release);
  task_ = std::thread([this] { Task(); });
}

void PluginScheduler::Stop() { quit_.store(true, std::memory_order_release); }

void PluginScheduler::Task() {
  // The process-wide generator is seeded once; every scheduler draws from it.
  const int64_t offset = core::RandInt(plugin_.Frequency);
  INFOF("[plugins][Schedule] srcipt: %s , offset:%d second\n", plugin_.ScriptName, offset);
  // If quit_ is raised during the offset, the plugin is never run.
  if (SleepWatching(std::chrono::seconds(offset), quit_)) {
    Ticker ticker(std::chrono::seconds(plugin_.Frequency));
    while (ticker.Wait(&quit_)) run_(plugin_);
  }
  finished_.store(true, std::memory_order_release);
}

}  // namespace control
