/*
 * Assembles the fixed table of collector groups, each a list of named collector functions with a
 * run period, and keeps it in one process-wide slot. MappersFor derives the periods from the
 * configuration through GroupInterval, BuildMappers stores that table, and Mappers returns a
 * reference to the stored table.
 */
#include "collect/mappers.h"

#include "collect/agent_addr_resolution.h"
#include "collect/agent_metrics.h"
#include "collect/agent_retry.h"
#include "collect/cpu_metrics.h"
#include "collect/df_metrics.h"
#include "collect/filled_data_metrics.h"
#include "collect/io_metrics.h"
#include "collect/kernel_log.h"
#include "collect/load_metrics.h"
#include "collect/mem_metrics.h"
#include "collect/net_metrics.h"
#include "collect/open_file_metrics.h"
#include "collect/port_metrics.h"
#include "collect/process_metrics.h"
#include "collect/process_percent.h"
#include "collect/process_status.h"
#include "collect/socket_metrics.h"
#include "collect/top_metrics.h"

namespace collect {
namespace {

// Allocated on first use and never freed, so no destructor runs at exit and a reference returned
// by Mappers stays valid until the process ends.
std::vector<FuncsAndInterval>& MappersSlot() {
  static auto* mappers = new std::vector<FuncsAndInterval>();
  return *mappers;
}

}  // namespace

// Example: 0 or -5 yields 60, and 30 yields 30.
int64_t GroupInterval(int64_t configured) { return configured > 0 ? configured : 60; }

std::vector<FuncsAndInterval> MappersFor(const core::GlobalConfig& config) {
  // Nine of the fifteen groups run on this transfer period rather than on a period of their own.
  const int64_t base = GroupInterval(config.transfer.interval.Get());
  const core::IntervalConfig& iv = config.interval;
  return {
      {{{"PortMetrics", PortMetrics},
        {"ProcessMetricsSafe", ProcessMetricsSafe},
        {"ProcessStatus", ProcessStatus}},
       base},
      {{{"IOStatsMetrics", IOStatsMetrics}}, GroupInterval(iv.diskio)},
      {{{"Top", Top}, {"SocketStatSummaryMetrics", SocketStatSummaryMetrics}}, base},
      {{{"LoadAvgMetrics", LoadAvgMetrics}}, GroupInterval(iv.load)},
      {{{"MemMetrics", MemMetrics}}, GroupInterval(iv.mem)},
      {{{"CpuMetrics", CpuMetrics}}, GroupInterval(iv.cpu)},
      {{{"NetMetrics", NetMetrics}}, GroupInterval(iv.net.Get())},
      {{{"DfMetrics", DfMetrics}}, base},
      {{{"AgentMetrics", AgentMetrics}}, GroupInterval(iv.agent.Get())},
      {{{"ProcessPercent", ProcessPercent}}, base},
      {{{"AgentAddrResolution", AgentAddrResolution}}, base},
      {{{"AgentRetry", AgentRetry}}, base},
      {{{"FilledDataMetrics", FilledDataMetrics}}, base},
      {{{"KernelLog", KernelLog}}, base},
      {{{"OpenFileNum", OpenFileNum}}, base},
  };
}

// Reads the configuration once; later configuration changes reach the table only through another
// call.
void BuildMappers() { MappersSlot() = MappersFor(*core::Config()); }

const std::vector<FuncsAndInterval>& Mappers() { return MappersSlot(); }

const std::string& GetFunctionName(const NamedCollector& collector) { return collector.name; }

}  // namespace collect
