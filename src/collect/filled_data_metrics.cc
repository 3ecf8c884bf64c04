/*
 * Reports how much data sits in the resend spool, in MiB. The size comes from host::ApparentSize
 * when the tree can be walked; otherwise it comes from a du and awk pipeline. The gauge is set and
 * exactly one sample is returned on every call, 0 when the directory is absent.
 */
#include "collect/filled_data_metrics.h"

#include <charconv>
#include <string_view>

#include "core/cmd.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "host/du.h"
#include "host/native_fallback.h"
#include "metrics/metric_overview.h"

namespace collect {
namespace {

absl::StatusOr<double> ParseFloat(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Strict parsing: empty text, text that is not a number, or anything left over after the number
  // is rejected.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return absl::InvalidArgumentError(core::Sprintf("strconv.ParseFloat: parsing \"%s\": invalid syntax", text));
  }
  return value;
}

std::string DuCommand(const std::string& datadir) {
  // awk's int() drops the fraction, so 5.9 MiB reports as 5.
  return "du -b " + core::ShellQuote(datadir) + " | awk '{print int($1/1024/1024)}'";
}

}  // namespace

double SpoolMiBByPipeline(const std::string& datadir) {
  absl::StatusOr<std::string> out = core::getCmdOutBytes(DuCommand(datadir));
  // A failed command is parsed as empty text, which fails and yields 0.
  absl::StatusOr<double> parsed = ParseFloat(core::TrimSpace(out.ok() ? *out : std::string()));
  if (!parsed.ok()) {
    ERROR("[funcs][ProcessMetrics] parse float failed:", parsed.status());
    return 0;
  }
  return *parsed;
}

Samples FilledDataMetricsWith(const std::string& datadir, AgentGauges& g) {
  double volume = 0;
  // An empty path would measure the working directory; it has no spool either.
  if (!datadir.empty() && core::IsExist(datadir)) {
    absl::StatusOr<uint64_t> bytes = host::ApparentSize(datadir);
    if (bytes.ok()) {
      // Shifting by 20 divides by 1048576 and rounds down: 3000000 bytes gives 2.
      volume = static_cast<double>(*bytes >> 20);
    } else {
      host::NoteFallback("FilledDataMetrics", bytes.status(), DuCommand(datadir));
      volume = SpoolMiBByPipeline(datadir);
    }
  }
  g.fill_data_volume.Set(volume);
  return std::vector<metrics::MetricValue>{
      metrics::NewMetricValue("sys.host.filled.data.volume", metrics::kGauge, {}, volume)};
}

Samples FilledDataMetrics() {
  return FilledDataMetricsWith(core::Config()->resend.datadir, GetAgentGauges());
}

}  // namespace collect
