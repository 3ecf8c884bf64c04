// The listeners and the agent's own routes, served on loopback addresses.
#include "api/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "api/cache_view.h"
#include "api/http_fixture.h"
#include "api/route_table.h"
#include "collect/cpu_history.h"
#include "collect/disk_history.h"
#include "core/config.h"
#include "core/file.h"
#include "core/json_encode.h"
#include "core/log.h"
#include "metrics/metric_overview.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using httplib::Request;
using httplib::Response;

// Each test gets its own temp config file and a free port; the global config record is saved and
// put back, and added routes are cleared, since both are process-wide and would carry into the
// next test.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = core::Config();
    api::ClearAddedRoutesForTest();
    port_ = test::FreePort();
    WriteConfig("/tns", "zk1:2181,zk2:2181", "DEBUG");
    ASSERT_TRUE(core::LoadConfig(config_path_, false).ok());
  }
  void TearDown() override {
    // Listeners from Serve are dropped first, then StopHttp ends what StartHttp started; the exit
    // hook is reset before the config record is restored.
    listeners_.reset();
    api::StopHttp();
    api::SetHttpExitForTest(nullptr);
    api::ClearAddedRoutesForTest();
    core::SetConfig(saved_);
  }

  void WriteConfig(const std::string& transfer_ns, const std::string& zk, const std::string& level,
                   const std::string& logdir = "log", const std::string& ip = "127.0.0.2",
                   bool enabled = true) {
    // The JSON is built as text with no escaping, so callers pass plain strings; listen_port is
    // port_, so StartHttp reading the config and Plan use the same port.
    std::ofstream(config_path_, std::ios::trunc)
        << R"({"ip":")" << ip << R"(","zk":")" << zk << R"(","transfer":{"ns":")" << transfer_ns
        << R"(","token":"1234567890"},"log":{"logdir":")" << dir_.file(logdir)
        << R"(","loglevel":")" << level << R"("},"http":{"enabled":)" << (enabled ? "true" : "false")
        << R"(,"listen_port":)" << port_ << "}}";
  }

  api::HttpPlan Plan(const std::string& ip = "127.0.0.2") {
    api::HttpPlan plan;
    plan.ip = ip;
    plan.port = port_;
    plan.bare_metal_host = "127.0.0.3";
    return plan;
  }
  void Serve(const std::string& ip = "127.0.0.2") {
    auto l = api::ServeHttp(Plan(ip));
    ASSERT_TRUE(l.ok()) << l.status();
    listeners_ = std::move(*l);
  }
  httplib::Client Client(const std::string& host = "127.0.0.1") {
    httplib::Client c(host, port_);
    c.set_read_timeout(10, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }
  // GET `path` on the loopback listener; the answer must exist.
  httplib::Result Get(const std::string& path) {
    httplib::Result r = Client().Get(path.c_str());
    EXPECT_TRUE(r) << path;
    return r;
  }

  test::TempDir dir_;
  std::string config_path_ = dir_.file("cfg.json");
  std::shared_ptr<core::GlobalConfig> saved_;
  int port_ = 0;
  std::unique_ptr<api::HttpListeners> listeners_;
};

TEST_F(HttpTest, IndexListsTheTwelveRoutesByteForByte) {
  Serve();
  // Both the loopback address and the configured address serve the index; the twelve keys come in
  // sorted order, and the descriptions are compared byte for byte.
  for (const std::string host : {"127.0.0.1", "127.0.0.2"}) {
    auto r = Client(host).Get("/api");
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r->body,
              R"({"/api/cache":"缓存查询","/api/collect":"查看所有的监控项",)"
              R"("/api/config":"查看配置文件","/api/metrics":"获取监控数据",)"
              R"("/api/reload":"重新加载配置","/api/stats":"查看统计信息",)"
              R"j("/api/update":"上传监控数据","/api/upload":"上传监控数据(新)",)j"
              R"("/api/version":"查看版本信息","/debug/pprof":"pprof性能检测",)"
              R"("/debug/transfer":"用于配置动态修改调试","/debug/zk":"用于配置动态修改zk地址"})");
  }
}

TEST_F(HttpTest, VersionHasExactlyThreeKeys) {
  Serve();
  auto r = Get("/api/version");
  ASSERT_TRUE(r);
  // regex_match must cover the whole body, so a fourth key or another key order fails; the commit
  // is 40 lowercase hex digits.
  const std::regex want(R"re(\{"commitNo":"[0-9a-f]{40}","status":"running","version":"2\.4\.7"\})re");
  EXPECT_TRUE(std::regex_match(r->body, want)) << r->body;
}

TEST_F(HttpTest, ConfigIsTheWholeRecordWithoutTheToken) {
  Serve();
  auto r = Get("/api/config");
  ASSERT_TRUE(r);
  // The body is exactly the encoder's output for the live record, and its start fixes the key
  // order ip, zk, Plugin. addr is empty because the file sets none; the token's value and its key
  // are both absent.
  EXPECT_EQ(r->body, core::json::Encode(*core::Config()));
  EXPECT_TRUE(r->body.starts_with(R"({"ip":"127.0.0.2","zk":"zk1:2181,zk2:2181","Plugin":{)"))
      << r->body;
  EXPECT_NE(r->body.find(R"("transfer":{"addr":"","ns":"/tns","gray":"")"), std::string::npos);
  EXPECT_EQ(r->body.find("1234567890"), std::string::npos);
  EXPECT_EQ(r->body.find("token"), std::string::npos);
}

TEST_F(HttpTest, CollectIsTheCatalogue) {
  Serve();
  auto r = Get("/api/collect");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, core::json::Encode(metrics::MetricOverview()));
  EXPECT_NE(r->body.find(R"("memory":null)"), std::string::npos);
  EXPECT_NE(r->body.find(R"({"Name":")"), std::string::npos);
}

TEST_F(HttpTest, CacheAnswersTheHistoriesOrNoThisMap) {
  Serve();
  // type is matched exactly: a missing value, the wrong case, another word or an empty value all
  // answer 200 with the JSON string No this Map.
  for (const char* path : {"/api/cache", "/api/cache?type=Disk", "/api/cache?type=procs",
                           "/api/cache?type="}) {
    auto r = Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, R"("No this Map")") << path;
  }
  auto disk = Get("/api/cache?type=disk");
  ASSERT_TRUE(disk);
  // disk gives an object keyed by device and proc gives an array, each matching the cache_view
  // encoders over the current histories.
  EXPECT_EQ(disk->body, api::DiskCacheJson(collect::GetDiskStats()));
  EXPECT_TRUE(disk->body.starts_with("{")) << disk->body;
  auto proc = Get("/api/cache?type=proc");
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->body, api::ProcCacheJson(collect::GetProcStats()));
  EXPECT_TRUE(proc->body.starts_with("[")) << proc->body;
}

TEST_F(HttpTest, PostToIndexAndGetOfPushRouteAnswer404) {
  // This route is added before Serve; /api is registered only for GET and this route only for
  // POST, so each wrong method answers 404.
  api::AddRoute(api::Engine::kMain, {"POST", "/api/update", [](const Request&, Response& res) {
                                       res.set_content("pushed", "text/plain");
                                     }});
  Serve();
  httplib::Client c = Client();
  auto post_index = c.Post("/api", "{}", "application/json");
  ASSERT_TRUE(post_index);
  EXPECT_EQ(post_index->status, 404);
  auto get_update = c.Get("/api/update");
  ASSERT_TRUE(get_update);
  EXPECT_EQ(get_update->status, 404);
  auto post_update = c.Post("/api/update", "[]", "application/json");
  ASSERT_TRUE(post_update);
  EXPECT_EQ(post_update->body, "pushed");
}

TEST_F(HttpTest, DebugZkWithoutAddrSetsTheEmptyList) {
  Serve();
  // Without addr, the zk list becomes the empty string, echoed back as a JSON string; with addr,
  // the whole comma list is stored as given.
  auto r = Get("/debug/zk");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"("")");
  EXPECT_EQ(core::Config()->zk.Get(), "");
  r = Get("/debug/zk?addr=10.0.0.1:2181,10.0.0.2:2181");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"("10.0.0.1:2181,10.0.0.2:2181")");
  EXPECT_EQ(core::Config()->zk.Get(), "10.0.0.1:2181,10.0.0.2:2181");
}

TEST_F(HttpTest, DebugTransferShowsInConfigUntilAReload) {
  Serve();
  auto r = Get("/debug/transfer?addr=%3Cx%3E");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"("\u003cx\u003e")");
  r = Get("/api/config");
  ASSERT_TRUE(r);
  // The value lands in transfer.ns, not addr, and lives only in memory: reload rereads the file
  // and brings /tns back.
  EXPECT_NE(r->body.find(R"("transfer":{"addr":"","ns":"\u003cx\u003e")"), std::string::npos);
  r = Get("/api/reload");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  r = Get("/api/config");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("transfer":{"addr":"","ns":"/tns")"), std::string::npos);
}

TEST_F(HttpTest, ReloadReplacesTheRecordAndTheLog) {
  Serve();
  test::LogCapture capture;
  // The file is rewritten after Serve, so only the reload picks up the new ns, zk, level and log
  // directory.
  WriteConfig("/tns2", "zk3:2181", "WARN", "log2");
  auto r = Get("/api/reload");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(core::Config()->transfer.ns.Get(), "/tns2");
  EXPECT_EQ(core::Config()->zk.Get(), "zk3:2181");
  // The INFO line is counted once even though WARN, the new level, hides INFO afterwards; the log
  // path moves under log2.
  EXPECT_EQ(capture.Count("[INFO][http][router] reload config,set the loglevel to WARN\n"), 1u)
      << capture.Text();
  EXPECT_FALSE(core::GetLogger().Enabled(core::Level::kInfo));
  EXPECT_TRUE(core::GetLogger().Enabled(core::Level::kWarn));
  EXPECT_TRUE(core::GetLogger().path().starts_with(dir_.file("log2") + "/"));
}

TEST_F(HttpTest, BrokenFileAnswers500AndKeepsTheRunningRecord) {
  Serve();
  const auto before = core::Config();
  // With a truncated JSON file, reload answers 500 with the load error in the body, and the record
  // pointer stays the same object.
  std::ofstream(config_path_, std::ios::trunc) << R"({"ip":"1.2.3.4",)";
  auto r = Get("/api/reload");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_TRUE(r->body.starts_with("[ERROR][config][LoadConfig] parse config file: " + config_path_ +
                                  " fail:"))
      << r->body;
  EXPECT_EQ(core::Config(), before);
  EXPECT_EQ(core::Config()->ip.Get(), "127.0.0.2");
  // A missing file fails the same way with its own message and still leaves the record in place.
  std::remove(config_path_.c_str());
  r = Get("/api/reload");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("is not existent"), std::string::npos) << r->body;
  EXPECT_EQ(core::Config(), before);
}

TEST_F(HttpTest, LoopbackIpIsServedOnce) {
  Serve("127.0.0.1");
  auto r = Get("/api/version");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpTest, BareMetalEngineServesItsOwnRoutesAndTheProfiler) {
  api::AddRoute(api::Engine::kBareMetal, {"POST", "/upload", [](const Request&, Response& res) {
                                            res.set_content("mini", "text/plain");
                                          }});
  Serve();
  ASSERT_TRUE(listeners_->bare_metal_serving());
  httplib::Client bare = Client("127.0.0.3");
  auto r = bare.Post("/upload", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "mini");
  r = bare.Get("/api");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = bare.Get("/debug/pprof/cmdline");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = Client().Post("/upload", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(HttpTest, BareMetalBindFailureIsLoggedAndServingGoesOn) {
  test::LogCapture capture;
  api::HttpPlan plan = Plan();
  plan.bare_metal_host = "192.0.2.1";  // not on this host: the bind fails, nothing is sent
  auto l = api::ServeHttp(plan);
  ASSERT_TRUE(l.ok()) << l.status();
  // ServeHttp still succeeds; the bind error is only logged.
  EXPECT_FALSE((*l)->bare_metal_serving());
  // The log is flushed first so the capture holds the line before it is counted.
  core::FlushLogger();
  const std::string p = std::to_string(port_);
  EXPECT_EQ(capture.Count("[ERROR][http][StartHttp] listen address: 127.0.0.2:" + p +
                          " for BareMetal failed, err: listen tcp 192.0.2.1:" + p +
                          ": bind: Cannot assign requested address\n"),
            1u)
      << capture.Text();
  auto r = Client().Get("/api/version");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpTest, AddressInUseEndsTheProcessWithStatusOne) {
  test::EngineServer occupant({});  // holds 127.0.0.1 on its own port
  port_ = occupant.port();
  WriteConfig("/tns", "", "DEBUG");
  ASSERT_TRUE(core::LoadConfig(config_path_, false).ok());
  auto direct = api::ServeHttp(Plan());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.status().message(), "listen tcp 127.0.0.1:" + std::to_string(port_) +
                                           ": bind: Address already in use");
  int status = -1;
  // StartHttp ends through this hook instead of exiting the process, so the test can read the
  // status.
  api::SetHttpExitForTest([&status](int s) { status = s; });
  // Standard error goes to a file while StartHttp runs.
  const std::string err_path = dir_.file("stderr");
  // Standard error is duplicated, pointed at the file for the call and restored before the file is
  // read; the expected message has two spaces after the tag.
  const int saved_err = dup(STDERR_FILENO);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err_fd, STDERR_FILENO);
  api::StartHttp();
  dup2(saved_err, STDERR_FILENO);
  close(err_fd);
  close(saved_err);
  EXPECT_EQ(status, 1);
  const std::string err = core::ToString(err_path).value_or("");
  EXPECT_NE(err.find("[ERROR][http][StartHttp]  listen tcp 127.0.0.1:" + std::to_string(port_) +
                     ": bind: Address already in use\n"),
            std::string::npos)
      << err;
}

TEST_F(HttpTest, DisabledOpensNoPort) {
  // With http disabled, StartHttp neither calls the exit hook nor listens on either address, so
  // each connection attempt fails.
  WriteConfig("/tns", "", "DEBUG", "log", "127.0.0.2", false);
  ASSERT_TRUE(core::LoadConfig(config_path_, false).ok());
  int status = -1;
  api::SetHttpExitForTest([&status](int s) { status = s; });
  api::StartHttp();
  EXPECT_EQ(status, -1);
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    httplib::Client c(host, port_);
    c.set_connection_timeout(2, 0);
    auto r = c.Get("/api");
    EXPECT_FALSE(r) << host;
  }
}

TEST_F(HttpTest, StartHttpServesUntilStopped) {
  // StartHttp takes the port from the loaded config; after StopHttp, the loopback port refuses
  // connections.
  api::StartHttp();
  auto r = Get("/api/version");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  api::StopHttp();
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(2, 0);
  EXPECT_FALSE(c.Get("/api"));
}

}  // namespace
