// The agent's entry: command line, then every subsystem brought up in one fixed
// order, then a wait for a termination signal and an orderly stop.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/exposition.h"
#include "api/http.h"
#include "api/mini_host.h"
#include "api/push.h"
#include "api/stats_routes.h"
#include "collect/data_history.h"
#include "collect/group_loop.h"
#include "collect/mappers.h"
#include "collect/process_metrics.h"
#include "collect/upload_mode.h"
#include "control/clean_log.h"
#include "control/hbs_tasks.h"
#include "control/plugin_sync.h"
#include "core/allocator.h"
#include "core/clock.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/lifecycle.h"
#include "core/liveness.h"
#include "core/local_ip.h"
#include "core/log.h"
#include "core/stderr_log.h"
#include "core/systemd.h"
#include "delivery/conn_gauges.h"
#include "delivery/grpc_pool.h"
#include "delivery/receive_data.h"
#include "delivery/resender.h"
#include "delivery/transfer_client.h"
#include "host/meminfo.h"
#include "host/root.h"
#include "limits/cgroup.h"
#include "metrics/host_gauges.h"
#include "metrics/registry.h"
#include "naming/name_service.h"

namespace {

std::string WorkingDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Ends the process without running static destructors: worker threads may still
// be running and must not see their objects destroyed under them.
[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// How long the collector loops or the queue's consumer may stand still before the
// watchdog pings stop: above a batch's longest send with its retries, and three
// periods of the slowest collector group.
core::Duration WatchdogWindow() {
  core::Duration window = std::chrono::minutes(5);
  for (const collect::FuncsAndInterval& group : collect::Mappers()) {
    window = std::max<core::Duration>(window, std::chrono::seconds(3 * group.Interval));
  }
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // The standard-error log carries its date, time and source position from the
  // first line on; termination signals are blocked before any thread starts.
  core::BlockTerminationSignals();
  core::BoundAllocatorCaches();

  const std::string program = argc > 0 ? argv[0] : "agent";
  const std::string default_config = core::DefaultConfigPath(program, WorkingDir());
  core::ParseOutcome cl = core::ParseCommandLine(
      std::vector<std::string>(argv + std::min(argc, 1), argv + argc), default_config);
  if (cl.kind == core::ParseOutcome::kHelp) {
    std::fputs(core::UsageText(program, default_config).c_str(), stderr);
    return 0;
  }
  if (cl.kind == core::ParseOutcome::kError) {
    std::fprintf(stderr, "%s\n%s", cl.error.c_str(),
                 core::UsageText(program, default_config).c_str());
    return 2;
  }
  if (cl.options.version) {
    core::PrintStdout(std::string(core::kVersion) + "\n");
    return 0;
  }

  // Upload mode hands one body to the running agent and ends here: nothing of the
  // daemon below may start in this process.
  if (cl.options.upload) {
    if (absl::Status st = core::LoadConfig(cl.options.config_path, false); !st.ok()) {
      SLOG(st.message());
      return 1;
    }
    collect::Update(cl.options.data);
  }

  if (absl::Status st = core::LoadConfig(cl.options.config_path, true); !st.ok()) {
    SLOG(st.message());
    return 1;
  }
  auto config = core::Config();
  if (absl::Status st =
          core::InitLogger(config->log.logdir, config->log.logprefix, config->log.logsuffix,
                           config->log.logsize, config->log.loglevel);
      !st.ok()) {
    core::ExitInitLoggerFail(st);
  }
  for (const absl::Status& st :
       {metrics::RegisterHostGauges(metrics::DefaultRegistry(), metrics::GetHostGauges()),
        delivery::RegisterConnGauges(metrics::DefaultRegistry()),
       collect::RegisterProcessGauges(metrics::DefaultRegistry()),
       control::RegisterPluginGauges(metrics::DefaultRegistry()),
       api::RegisterSelfMetrics(metrics::DefaultRegistry())}) {
    if (!st.ok()) SLOG(st.message());
  }
  core::SystemdNotify("STATUS=starting: reading the name service");
  naming::InitNameService();

  if (core::IpNeedsDiscovery(config->ip.Get())) {
    SLOG("[INFO][main][main] ip is not configured,resolve it");
    if (absl::Status st = core::InitLocalIp(true); !st.ok()) {
      SLOG(st.message());
      Exit(1);
    }
    std::thread([] {
      if (!core::SleepFor(std::chrono::seconds(600))) return;
      // A second resolution that fails keeps the address found at start: ending a
      // running agent because ZooKeeper is briefly away would lose its values.
      if (absl::Status st = core::InitLocalIp(false); !st.ok()) {
        ERRORF("%s, keeping ip %s\n", st.message(), core::Config()->ip.Get());
      }
    }).detach();
  }

  delivery::InitGrpcCaches();
  delivery::StartConnSweepers();
  // Every batch sender (batcher, spool re-senders) reaches the servers through the
  // transfer client from here on.
  delivery::InstallTransferClient();

  limits::SetCGroupSwitch();
  std::thread(control::UpdateKlogConf).detach();

  // The receive queue with its consumer and batch timer; its stop step writes what
  // is queued or batched into the spool.
  delivery::ReceiveData& receive = delivery::InitReceiveDataCache(config->package.queuelen);
  receive.StoreMetricValue();
  receive.PackageDataTimer(config->package.frequency);
  core::ValueRoadLiveness liveness(core::Now());
  collect::SetValueSink([&receive, &liveness](metrics::MetricValue&& value) {
    liveness.Offered(core::Now());
    // Refused only once the stop has begun.
    if (receive.Put(std::move(value))) liveness.Accepted(core::Now());
  });

  collect::BuildMappers();
  std::thread(collect::InitDataHistory).detach();

  delivery::FillPointTimmer(config->resend.datadir);
  if (!config->transfer.gray.empty()) delivery::FillPointTimmer(config->resend.datadirgray);

  control::SyncMinePlugins();
  std::thread([] { control::ReportVersion(); }).detach();  // the task, not the call
  std::thread(control::UpdateHeartbeatAlive).detach();
  std::thread(control::CleanLog).detach();
  api::AddStatsRoutes();
  api::AddPushRoutes();
  api::AddMiniHostRoutes();
  api::StartHttp();

  collect::Collect();

  uint64_t mem_total = 0;
  if (auto mem = host::MemInfo(host::kDefaultRoot); mem.ok()) {
    mem_total = mem->MemTotal;
  } else {
    ERROR("[main] get memory info failed:", mem.status());
  }
  core::SystemdNotify("STATUS=starting: control groups and priority");
  limits::DeleteCGroupsMountPoint();
  limits::StartCGroup(mem_total);

  core::PrintStdout(std::string(std::getenv("http_proxy") ? std::getenv("http_proxy") : "") + "\n");
  core::PrintStdout(std::string(std::getenv("https_proxy") ? std::getenv("https_proxy") : "") +
                    "\n");
  core::PrintStdout("[main] start agent success\n");
  INFO("[main] start agent success");
  core::SystemdNotify("READY=1\nSTATUS=running");
  core::StartWatchdog(
      [&receive, &liveness, window = WatchdogWindow(), collecting = config->transfer.enabled] {
        return liveness.Healthy(core::Now(), window, receive.QueueSize() >= receive.QueueCapacity(),
                                collecting);
      });
  core::WriteStartRecord(config->log.logdir);

  const std::string signal_text = core::WaitForTerminationSignal();
  SLOGF("[main] stop begin.Signal: %v\n", signal_text);
  core::SystemdNotify("STOPPING=1\nSTATUS=stopping: writing queued values to the spool");
  INFOF("[main] stop agent.Signal: %v\n", signal_text);
  core::RequestStop();
  core::RunStopSteps(std::chrono::seconds(4));
  core::ShutdownLogger();
  SLOG("[main] stopping agent ok");
  Exit(0);
}
