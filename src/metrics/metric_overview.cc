/*
 * Holds fixed catalogues of metric descriptions. MetricOverview maps each metric type key to its
 * list of entries, and ProcessCountMetrics gives two more process-count entries kept outside that
 * map. Each entry is three strings: a dotted metric name, a description in Chinese and one in
 * English. Both tables are built on the first call and are read-only afterwards, so callers can
 * hold references to them for the life of the process.
 */
#include "metrics/metric_overview.h"

namespace metrics {

const std::map<std::string, std::vector<Metric>>& MetricOverview() {
  // Allocated once and never deleted, so the returned reference stays valid even while static
  // destructors run; concurrent first calls still build it only once.
  static const auto* overview = new std::map<std::string, std::vector<Metric>>{
      {kTypeCpu,
       {
           {"sys.host.cpu.usage", "cpu使用率", "cpu usage percent"},
           {"sys.host.cpu.iowait", "cpu等待IO时间", "cpu io wait time"},
           {"sys.host.cpu.irq", "cpu硬中断时间", "cpu irq time"},
           {"sys.host.cpu.softirq", "cpu软中断时间", "cpu soft irq time"},
           {"sys.host.cpu.idle", "cpu空闲时间", "cpu idle time"},
           {"sys.host.cpu.user", "cpu用户态时间", "cpu user time"},
           {"sys.host.cpu.nice", "cpu低优先级用户态时间", "cpu nice"},
           {"sys.host.cpu.system", "cpu内核态时间", "cpu system time"},
           {"sys.host.cpu.steal", "cpu其他虚拟机占用时间", "cpu steal time"},
           {"sys.host.cpu.guest", "cpu运行虚拟机时间", "cpu guest time"},
           {"sys.host.cpu.softirq.higher50", "cpu软中断超过%50的核数", "cpu number(soft_irq > 50)"},
           {"sys.host.cpu.softirq.higher70", "cpu软中断超过%70的核数", "cpu number(soft_irq > 70)"},
           {"sys.host.cpu.softirq.higher85", "cpu软中断超过%85的核数", "cpu number(soft_irq > 85)"},
           {"sys.host.cpu.softirq.higher90", "cpu软中断超过%90的核数", "cpu number(soft_irq > 90)"},
       }},
      {kTypeDisk,
       {
           {"sys.host.disk.df.used", "磁盘使用量", "disk used"},
           {"sys.host.disk.df.free", "磁盘空闲量", "disk free"},
           {"sys.host.disk.df.used.percent", "磁盘使用率", "disk used percent"},
           {"sys.host.disk.df.free.percent", "磁盘空闲率", "disk free percent"},
           {"sys.host.disk.fs.ro", "磁盘是否只读", "disk read only"},
           {"sys.host.disk.inodes.free", "磁盘inode空闲量", "disk inode free"},
           {"sys.host.disk.inodes.used", "磁盘inode使用量", "disk inode used"},
           {"sys.host.disk.inodes.free.percent", "磁盘inode空闲率", "disk inode free percent"},
           {"sys.host.disk.inodes.used.percent", "磁盘inode使用率", "disk inode used percent"},
       }},
      {kTypeIo,
       {
           {"sys.host.disk.io.read.bytes", "磁盘读流量", "disk io read bytes"},
           {"sys.host.disk.io.read.requests", "磁盘读请求数", "disk read requests"},
           {"sys.host.disk.io.rrqm.requests", "磁盘每秒merge的读请求数",
            "disk read requests merged per second"},
           {"sys.host.disk.io.util", "磁盘IO耗时占比(描述待准确)", "disk io util percent"},
           {"sys.host.disk.io.await", "磁盘平均IO延迟",
            "disk io average wait time per request (ms)"},
           {"sys.host.disk.io.write.bytes", "磁盘写流量", "disk io write bytes"},
           {"sys.host.disk.io.write.requests", "磁盘写请求数", "disk write requests"},
           {"sys.host.disk.io.wrqm.requests", "磁盘每秒merge的写请求数",
            "disk write requests merged per second"},
       }},
      {kTypeLoad,
       {
           {"sys.host.loadavg1min", "CPU1分钟平均负载", "cpu load average in past 1 min"},
           {"sys.host.loadavg5min", "CPU5分钟平均负载", "cpu load average in past 5 min"},
           {"sys.host.loadavg15min", "CPU15分钟平均负载", "cpu load average in past 15 min"},
       }},
      {kTypeProcess,
       {
           {"sys.host.process.etime", "进程运行时间", "process execute time"},
           {"sys.host.process.open.file", "进程打开文件数", "process open file"},
           {"sys.host.process.rss", "进程占用内存RSS", "process memory rss"},
           {"sys.host.process.alive", "进程是否存活", "process alive"},
           {"sys.host.process.memory.usage", "进程内存使用率", "process memory usage"},
           {"sys.host.process.cpu.usage", "进程cpu使用率", "process cpu usage"},
           {"sys.host.process.count.status.r", "当前进总程数(R状态)", "process total count(R)"},
           {"sys.host.process.count.status.d", "当前进总程数(D状态)", "process total count(D)"},
           {"sys.host.process.count.status.s", "当前进总程数(S状态)", "process total count(S)"},
           {"sys.host.process.count.status.z", "当前进总程数(Z状态)", "process total count(Z)"},
       }},
      {kTypeNet, {}},
      {kTypeMemory, {}},
      {kTypeSocket, {}},
      {kTypeKernelLog, {}},
      {kTypeSelfMonitor, {}},
  };
  // The net, memory, socket, kernel-log and self-monitor keys are present with empty lists, so a
  // lookup of them finds an empty vector rather than no entry. A std::map iterates in key order,
  // whatever order the entries are written in above.
  return *overview;
}

// Holds the total process count and its used share, kept out of the kTypeProcess list, which has
// the per-state counts but not these two.
const std::vector<Metric>& ProcessCountMetrics() {
  // Follows the same lifetime rule as the overview: built on the first call and never freed.
  static const auto* entries = new std::vector<Metric>{
      {"sys.host.process.count.percent", "当前进程数使用率", "process count used percent"},
      {"sys.host.process.count", "当前进总程数", "process total count"},
  };
  // Only these two names are here; the "sys.host.process.count.status" entries stay in the
  // kTypeProcess list of the overview.
  return *entries;
}

}  // namespace metrics
