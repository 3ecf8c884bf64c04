// Shared set-up of the plugin runner tests: a configuration with `ip` 10.9.8.7 and a
// plugin directory under a temp dir, the test clock standing still at its epoch,
// a recording transfer sender, and a capture of the agent log. Helpers write
// scripts and make plugin definitions named after the running test, so the
// process-wide statistics of one test never meet another's.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/monitor_item.h"
#include "control/plugin_script.h"
#include "control/plugin_stats.h"
#include "core/config.h"
#include "delivery/delivery_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace control {

class PluginFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kNow = 1700000000;

  void SetUp() override {
    dir_ = tmp_.file("plugins") + "/";
    config_ = std::make_shared<core::GlobalConfig>();
    config_->ip.Set("10.9.8.7");
    config_->plugin.dir = dir_;
    config_->transfer.timeout = 5;
    core::SetConfig(config_);
    delivery::SetTransferSender(&sender_);
    log_ = test::LogCapture();
    failed_before_ = GetFailedNumMap();
  }
  void TearDown() override {
    delivery::SetTransferSender(nullptr);
    core::SetConfig(std::make_shared<core::GlobalConfig>());
  }

  // A file name unique to the running test, with `suffix`.
  static std::string Name(const std::string& suffix = ".sh") {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
  }

  // The text of a shell script running `body`.
  static std::string Script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

  // Writes `content` as `name` into the plugin directory; gives its MD5.
  std::string Put(const std::string& name, const std::string& content) {
    ::mkdir(dir_.c_str(), 0755);
    std::ofstream(dir_ + name, std::ios::binary) << content;
    return Md5Hex(content);
  }

  static MonitorItem Item(const std::string& name, const std::string& md5, int64_t type,
                          const std::string& url = "http://127.0.0.1:9/p/") {
    MonitorItem item;
    item.Frequency = 30;
    item.ScriptName = name;
    item.ScriptMD5 = md5;
    item.MetricName = "plugin.metric";
    item.ReportType = type;
    item.ScriptTimeout = 5;
    item.DownloadDomainName = url;
    return item;
  }

  // Names of the entries of `dir`, sorted.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Failed runs of `script_name` since the test began (the table lives as long as
  // the process, and a test may run more than once).
  int64_t Failures(const std::string& script_name) const {
    auto count = [&](const std::map<std::string, int64_t>& table) -> int64_t {
      auto it = table.find(script_name);
      return it == table.end() ? 0 : it->second;
    };
    return count(GetFailedNumMap()) - count(failed_before_);
  }

  test::TempDir tmp_;
  std::string dir_;
  std::shared_ptr<core::GlobalConfig> config_;
  test::TestClock clock_{test::TestClock::Mode::kInstant};
  test::LogCapture log_;
  delivery::FakeSender sender_;
  std::map<std::string, int64_t> failed_before_;
};

}  // namespace control
