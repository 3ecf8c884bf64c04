#include "collect/agent_addr_resolution.h"

#include <httplib.h>

#include <chrono>
#include <exception>
#include <string>

#include "core/config.h"
#include "metrics/metric_overview.h"

namespace collect {

bool CheckAddr(std::string_view url, core::Duration limit) {
  // "scheme://host[:port]" for the client, the rest (or "/") for the request.
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  const size_t path_begin = url.find('/', scheme_end + 3);
  const std::string origin(url.substr(0, path_begin));
  const std::string path =
      path_begin == std::string_view::npos ? "/" : std::string(url.substr(path_begin));
  if (origin.size() == scheme_end + 3) return false;  // no host

  // Connecting, sending and waiting for the answer's head are each bounded by the
  // limit; the body is never waited for.
  const auto seconds = std::chrono::duration_cast<std::chrono::microseconds>(limit);
  try {
    httplib::Client client(origin);
    if (!client.is_valid()) return false;
    client.set_connection_timeout(seconds);
    client.set_read_timeout(seconds);
    client.set_write_timeout(seconds);
    bool answered = false;
    // The head is enough: returning false closes the connection without the body.
    httplib::Result result = client.Get(
        path,
        [&](const httplib::Response&) {
          answered = true;
          return false;
        },
        [](const char*, size_t) { return true; });
    (void)result;
    return answered;
  } catch (const std::exception&) {
    return false;  // a URL the client cannot take
  }
}

Samples AgentAddrResolutionWith(AgentGauges& g) {
  const double value = CheckAddr(core::Config()->plugin.wget) ? 0 : 1;
  g.agent_address_resolution.Set(value);
  return std::vector<metrics::MetricValue>{
      metrics::NewMetricValue("sys.host.agent.addr.resolution", metrics::kGauge, {}, value)};
}

Samples AgentAddrResolution() { return AgentAddrResolutionWith(GetAgentGauges()); }

}  // namespace collect
