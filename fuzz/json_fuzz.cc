// Targets for the decoders of JSON that comes from outside the agent: the
// configuration file, spool lines, the push and mini-host request bodies and
// plugin output. Besides not failing, a spool line must decode the same way
// through the fast reader and through the binder, and a decoded value must read
// back equal from the line the spool writes for it.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "api/mini_host.h"
#include "api/push_request.h"
#include "core/config.h"
#include "core/json_decode.h"
#include "delivery/spool_record.h"
#include "fuzz_target.h"
#include "metrics/metric_value.h"

namespace {

// Equal values, telling 0 from -0: the two readers must agree to the bit. (A
// written line may turn -0 into 0: a zero Value is left out.)
bool SameBits(const metrics::MetricValue& a, const metrics::MetricValue& b) {
  return a == b && std::signbit(a.Value) == std::signbit(b.Value);
}

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

}  // namespace

// The configuration binder over a whole file.
AGENT_FUZZ_TARGET(config) {
  core::GlobalConfig config;
  (void)core::json::Decode(data, &config);
}

// One spool line, decoded as the spool reader does: from a buffer with the reader's
// padding after the line.
AGENT_FUZZ_TARGET(spool_line) {
  std::string buffer(data);
  buffer.resize(data.size() + delivery::kSpoolRecordPadding, '\0');
  metrics::MetricValue fast;
  const absl::Status fast_status =
      delivery::DecodeSpoolRecord(std::string_view(buffer.data(), data.size()), buffer.size(), &fast);
  metrics::MetricValue slow;
  const absl::Status slow_status = core::json::Decode(data, &slow);
  if (fast_status.ok() != slow_status.ok() || fast_status.message() != slow_status.message()) {
    Fail("spool reader and binder disagree on the status",
         std::string(fast_status.message()) + " | " + std::string(slow_status.message()));
  }
  if (!fast_status.ok()) return;
  if (!SameBits(fast, slow)) Fail("spool reader and binder disagree on the value", data);
  std::string line;
  if (!delivery::AppendSpoolRecord(line, fast)) return;
  line.pop_back();  // the line feed
  metrics::MetricValue again;
  if (absl::Status st = delivery::DecodeSpoolRecord(line, &again); !st.ok()) {
    Fail("a written spool line does not read back", line + " | " + std::string(st.message()));
  }
  if (!(fast == again)) Fail("a written spool line reads back changed", line);
}

// The body of /api/update.
AGENT_FUZZ_TARGET(update_body) { (void)api::DecodeUpdateBody(data); }

// The body of /api/upload and of the mini hosts' /upload.
AGENT_FUZZ_TARGET(upload_body) {
  api::UploadRequest request;
  if (!api::DecodeUploadRequest(data, &request).ok()) return;
  for (const metrics::MetricValue& value : request.MetricValues) {
    (void)api::CheckValue(value, /*strict=*/true);
  }
}

// The mini hosts' /heartbeat and /process bodies.
AGENT_FUZZ_TARGET(mini_host_body) {
  (void)api::DecodeMiniHeartbeat(data);
  (void)api::DecodeMiniProcessRequest(data);
}

// A plugin's standard output, read as numeric values (report type 0) and as text
// values (report type 1).
AGENT_FUZZ_TARGET(plugin_output) {
  std::vector<metrics::MetricValue> numbers;
  (void)core::json::Decode(data, &numbers);
  std::vector<metrics::TextMetricValue> texts;
  (void)core::json::Decode(data, &texts);
}
