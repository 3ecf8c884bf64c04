#include "api/routes.h"

#include <httplib.h>

#include "api/cache_view.h"
#include "api/commit.h"
#include "api/engine.h"
#include "collect/cpu_history.h"
#include "collect/disk_history.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/json_encode.h"
#include "core/log.h"
#include "metrics/metric_overview.h"

namespace api {
namespace {

void Json(httplib::Response& res, std::string body) { res.set_content(std::move(body), kJsonType); }

std::string JsonString(const std::string& s) {
  std::string out;
  core::json::AppendString(out, s);
  return out;
}

void Index(const httplib::Request&, httplib::Response& res) {
  Json(res, core::json::Encode(RouteIndex()));
}

// Stores query `addr` ("" when absent) as transfer.ns of the live record. The
// name-service table was built from it at start and is not rebuilt: the value shows
// in /api/config only, until a reload brings the file's value back.
void DebugTransfer(const httplib::Request& req, httplib::Response& res) {
  std::string addr = req.get_param_value("addr");
  core::Config()->transfer.ns.Set(addr);
  Json(res, JsonString(addr));
}

// Stores query `addr` as zk of the live record; the name service's next refill dials
// the new list.
void DebugZk(const httplib::Request& req, httplib::Response& res) {
  std::string addr = req.get_param_value("addr");
  core::Config()->zk.Set(addr);
  Json(res, JsonString(addr));
}

void ShowConfig(const httplib::Request&, httplib::Response& res) {
  Json(res, core::json::Encode(*core::Config()));
}

void Collect(const httplib::Request&, httplib::Response& res) {
  Json(res, core::json::Encode(metrics::MetricOverview()));
}

void Version(const httplib::Request&, httplib::Response& res) { Json(res, VersionJson()); }

void Reload(const httplib::Request&, httplib::Response& res) {
  if (absl::Status st = core::LoadConfig(core::ConfigFile(), true); !st.ok()) {
    // The running record stays: a typo in the file must not take the agent down.
    res.status = 500;
    res.set_content(std::string(st.message()), kTextType);
    return;
  }
  auto config = core::Config();
  INFO("[http][router] reload config,set the loglevel to", config->log.loglevel);
  if (absl::Status st = core::InitLogger(config->log.logdir, config->log.logprefix,
                                         config->log.logsuffix, config->log.logsize,
                                         config->log.loglevel);
      !st.ok()) {
    res.status = 500;
    res.set_content("Init Logger fail: " + std::string(st.message()), kTextType);
    return;
  }
  res.set_content("ok", kTextType);
}

// Both histories are copied under their owners' locks; the copies are encoded
// after the locks are released.
void Cache(const httplib::Request& req, httplib::Response& res) {
  const std::string type = req.get_param_value("type");
  if (type == "disk") {
    Json(res, DiskCacheJson(collect::GetDiskStats()));
  } else if (type == "proc") {
    Json(res, ProcCacheJson(collect::GetProcStats()));
  } else {
    Json(res, JsonString("No this Map"));
  }
}

}  // namespace

std::map<std::string, std::string> RouteIndex() {
  return {
      {"/api/config", "查看配置文件"},
      {"/api/collect", "查看所有的监控项"},
      {"/api/metrics", "获取监控数据"},
      {"/api/update", "上传监控数据"},
      {"/api/upload", "上传监控数据(新)"},
      {"/api/stats", "查看统计信息"},
      {"/api/version", "查看版本信息"},
      {"/api/reload", "重新加载配置"},
      {"/api/cache", "缓存查询"},
      {"/debug/pprof", "pprof性能检测"},
      {"/debug/transfer", "用于配置动态修改调试"},
      {"/debug/zk", "用于配置动态修改zk地址"},
  };
}

std::string VersionJson() {
  const std::map<std::string, std::string> version = {
      {"status", "running"},
      {"version", core::kVersion},
      {"commitNo", std::string(CommitNo())},
  };
  return core::json::Encode(version);
}

std::vector<Route> MainRoutes() {
  return {
      {"GET", "/api", Index},
      {"GET", "/debug/transfer", DebugTransfer},
      {"GET", "/debug/zk", DebugZk},
      {"GET", "/api/config", ShowConfig},
      {"GET", "/api/collect", Collect},
      {"GET", "/api/version", Version},
      {"GET", "/api/reload", Reload},
      {"GET", "/api/cache", Cache},
  };
}

}  // namespace api
