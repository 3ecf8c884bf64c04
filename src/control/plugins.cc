/*
 * Keeps the running plugins and their schedulers in step with each new assignment. Plugins and
 * PluginsWithScheduler share their keys: an added MD5 gets a scheduler that starts at once, and a
 * removed one has its scheduler stopped and parked in stopped_. Each change first reaps the parked
 * schedulers whose tasks have finished, so the list holds only runs still under way.
 */
#include "control/plugins.h"

#include <thread>

namespace control {

PluginTable::~PluginTable() {
  // Stop every task first so that their runs end in parallel; the schedulers'
  // destructors then wait for them.
  for (auto& [md5, scheduler] : PluginsWithScheduler) scheduler->Stop();
  PluginsWithScheduler.clear();
  stopped_.clear();
}

void PluginTable::AddNewPlugins(const std::map<std::string, MonitorItem>& newPlugins) {
  ReapStopped();
  for (const auto& [md5, item] : newPlugins) {
    // A known MD5 is skipped, so a changed item under the same MD5 keeps its old scheduler.
    if (Plugins.count(md5)) continue;
    auto scheduler = std::make_unique<PluginScheduler>(item);
    Plugins[md5] = scheduler->Plugin();  // with the Frequency the scheduler uses
    scheduler->Schedule();
    PluginsWithScheduler[md5] = std::move(scheduler);
  }
}

void PluginTable::DelNoUsePlugins(const std::map<std::string, MonitorItem>& plugins) {
  ReapStopped();
  // Keys are gathered first because deletePlugin erases from Plugins, which would break this
  // loop's iterator.
  std::vector<std::string> gone;
  for (const auto& [md5, item] : Plugins) {
    if (!plugins.count(md5)) gone.push_back(md5);
  }
  for (const std::string& md5 : gone) deletePlugin(md5);
}

void PluginTable::ClearAllPlugins() {
  ReapStopped();
  std::vector<std::string> all;
  for (const auto& [md5, item] : Plugins) all.push_back(md5);
  for (const std::string& md5 : all) deletePlugin(md5);
}

void PluginTable::deletePlugin(const std::string& md5) {
  if (auto it = PluginsWithScheduler.find(md5); it != PluginsWithScheduler.end()) {
    it->second->Stop();
    stopped_.push_back(std::move(it->second));
    PluginsWithScheduler.erase(it);
  }
  Plugins.erase(md5);
}

void PluginTable::ReapStopped() {
  std::erase_if(stopped_, [](const std::unique_ptr<PluginScheduler>& s) { return s->Finished(); });
}

bool PluginTable::WaitStopped(std::chrono::milliseconds limit) {
  // Polls every 5 ms on the steady clock; a zero limit still makes one check.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    ReapStopped();
    if (stopped_.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

PluginTable& RunningPlugins() {
  // Never destroyed: scheduler tasks run until the process ends.
  static auto* table = new PluginTable();
  return *table;
}

}  // namespace control
