// One pass of every built-in collector of the CPU, memory, load, open-file, task,
// capacity, disk I/O and network groups, with their history updates, on this
// machine's /proc and /sys; beside it a bare loop that only reads the same files
// (and makes the same statfs calls). The pass should cost at most twice the reads.
//
//   build/collect_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "collect/cpu_metrics.h"
#include "collect/df_metrics.h"
#include "collect/io_metrics.h"
#include "collect/load_metrics.h"
#include "collect/mem_metrics.h"
#include "collect/mount_points.h"
#include "collect/net_metrics.h"
#include "collect/open_file_metrics.h"
#include "collect/process_percent.h"
#include "core/file.h"
#include "core/log.h"
#include "host/net_dev.h"
#include "host/statfs.h"
#include "limits/kernel_release.h"

namespace {

const std::string kRoot = "/";

core::FileSysConfig DevMounts() {
  core::FileSysConfig c;
  c.mountDevice.whitelist = {"^/dev/"};
  return c;
}

core::BlackWhiteList AllDevices() {
  core::BlackWhiteList l;
  l.whitelist = {"."};
  return l;
}

// Histories the collectors report from: two readings more than a second apart, as
// the history loops keep them. The pass below updates separate histories, so every
// iteration does the full work of both the loops and the collectors.
struct Prepared {
  collect::CpuHistory cpu;
  collect::DiskHistory disk;
  collect::IfHistory ifs;

  Prepared() {
    for (int i = 0; i < 2; ++i) {
      (void)collect::UpdateCpuStat(cpu, kRoot);
      (void)collect::UpdateDiskStats(disk, kRoot, limits::ReleaseVersion());
      (void)collect::UpdateIfStats(ifs, kRoot, {});
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
  }
};

Prepared& GetPrepared() {
  static Prepared* p = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "collect_bench_log").string();
    std::filesystem::create_directories(dir);
    if (!core::InitLogger(dir, "bench_", ".log", 50, "ERROR").ok()) std::abort();
    limits::SetReleaseVersion(limits::UnameRelease().value_or(""));
    return new Prepared();
  }();
  return *p;
}

void BM_CollectPass(benchmark::State& state) {
  Prepared& p = GetPrepared();
  collect::CpuHistory cpu;
  collect::DiskHistory disk;
  collect::IfHistory ifs;
  metrics::HostGauges& gauges = metrics::GetHostGauges();
  metrics::Registry registry;
  const core::FileSysConfig mounts = DevMounts();
  const core::BlackWhiteList devices = AllDevices();
  size_t samples = 0;
  for (auto _ : state) {
    // The history loops' work.
    (void)collect::UpdateCpuStat(cpu, kRoot);
    (void)collect::UpdateDiskStats(disk, kRoot, limits::ReleaseVersion());
    (void)collect::UpdateIfStats(ifs, kRoot, {});
    // The collectors' work.
    samples = 0;
    auto count = [&](const collect::Samples& s) { samples += s ? s->size() : 0; };
    samples += collect::CpuMetricsOf(p.cpu, gauges).size();
    count(collect::MemMetricsAt(kRoot, gauges, registry));
    count(collect::LoadAvgMetricsAt(kRoot, gauges));
    count(collect::OpenFileNumAt(kRoot, gauges));
    count(collect::ProcessPercentAt(kRoot));
    count(collect::DfMetricsAt(kRoot, mounts, host::StatFs, gauges));
    count(collect::IOStatsMetricsOf(p.disk, devices, gauges));
    count(collect::NetMetricsOf(p.ifs, gauges));
    benchmark::DoNotOptimize(samples);
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_CollectPass)->Unit(benchmark::kMicrosecond);

// Reads every file the pass reads, lists the same directories and makes the same
// statfs calls, without parsing anything.
void BM_BareRead(benchmark::State& state) {
  GetPrepared();
  const std::vector<std::string> files = {"/proc/stat",
                                          "/proc/diskstats",
                                          "/proc/net/dev",
                                          "/proc/meminfo",
                                          "/proc/loadavg",
                                          "/proc/sys/fs/file-nr",
                                          "/proc/sys/fs/file-max",
                                          "/etc/security/limits.conf",
                                          "/proc/sys/kernel/pid_max",
                                          "/proc/mounts"};
  std::vector<std::string> speed_files;
  const std::vector<host::NetIf> ifs = host::NetIfs(kRoot, {}).value_or(std::vector<host::NetIf>{});
  for (const host::NetIf& n : ifs) speed_files.push_back("/sys/class/net/" + n.Iface + "/speed");
  std::vector<std::string> mount_points;
  const std::vector<collect::MountEntry> selected =
      collect::ListMountPoint(kRoot, collect::MountFilters::FromConfig(DevMounts()))
          .value_or(std::vector<collect::MountEntry>{});
  for (const collect::MountEntry& e : selected) mount_points.push_back(e.mount_point);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::string& f : files) bytes += core::ToString(f).value_or("").size();
    for (const std::string& f : speed_files) bytes += core::ToString(f).value_or("").size();
    if (DIR* d = ::opendir("/proc")) {
      std::vector<std::string> pids;
      while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') pids.emplace_back(e->d_name);
      }
      ::closedir(d);
      for (const std::string& pid : pids) {
        if (DIR* t = ::opendir(("/proc/" + pid + "/task").c_str())) {
          while (struct dirent* e = ::readdir(t)) bytes += e->d_name[0] != '.';
          ::closedir(t);
        }
      }
    }
    for (const std::string& m : mount_points) bytes += host::StatFs(m).ok();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
