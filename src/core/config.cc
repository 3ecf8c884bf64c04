/*
 * Reads the JSON configuration into a new GlobalConfig and publishes it as the process-wide
 * record. LoadConfig records the path and calls ReadConfig, and only on success hands the record
 * to SetConfig. Readers share the record through an atomic shared_ptr, so an old record stays
 * alive while anyone still holds it.
 */
#include "core/config.h"

#include <atomic>
#include <cstdlib>

#include "core/file.h"
#include "core/json_decode.h"
#include "core/stderr_log.h"

namespace core {
namespace {

// Starts as an empty record so Config() never returns null, even before the first load.
std::atomic<std::shared_ptr<GlobalConfig>> current{std::make_shared<GlobalConfig>()};
Synced<std::string> config_file;

}  // namespace

absl::StatusOr<std::shared_ptr<GlobalConfig>> ReadConfig(const std::string& path) {
  if (path.empty()) {
    return absl::InvalidArgumentError(
        "[ERROR][config][LoadConfig] use -c to specify configuration file");
  }
  if (!IsExist(path)) {
    return absl::NotFoundError(JoinBlank("[ERROR][config][LoadConfig] config file:", path,
                                         "is not existent. maybe you need `mv "
                                         "cfg.example.json cfg.json`"));
  }
  auto text = ToString(path);
  if (!text.ok()) {
    return absl::InternalError(JoinBlank("[ERROR][config][LoadConfig] read config file:", path,
                                         "fail:", text.status().message()));
  }
  // Decoding into a fresh record keeps a failed parse from touching the record in use.
  auto config = std::make_shared<GlobalConfig>();
  if (absl::Status st = json::Decode(*text, config.get()); !st.ok()) {
    return absl::InvalidArgumentError(
        JoinBlank("[ERROR][config][LoadConfig] parse config file:", path, "fail:", st.message()));
  }
  return config;
}

absl::Status LoadConfig(const std::string& path, bool verbose) {
  // Set before reading, so ConfigFile() names the path even when the load fails.
  config_file.Set(path);
  auto config = ReadConfig(path);
  if (!config.ok()) return config.status();
  SetConfig(std::move(*config));
  if (verbose) SLOG("[INFO][config][LoadConfig] read config file:", path, "success");
  return absl::OkStatus();
}

void SetConfig(std::shared_ptr<GlobalConfig> config) {
  // Release pairs with the acquire load in Config(), so a reader that sees the new pointer also
  // sees its decoded members.
  current.store(std::move(config), std::memory_order_release);
}

std::shared_ptr<GlobalConfig> Config() { return current.load(std::memory_order_acquire); }

std::string ConfigFile() { return config_file.Get(); }

}  // namespace core
