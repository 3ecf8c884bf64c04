// The transfer client: turns a list of metric values into one call of the
// Transfer service and reports success or failure. It never retries by itself;
// the batcher, the spool re-senders, the plugin runner and the push endpoints
// decide about retries. A call succeeds when the server answered without a gRPC
// error, whatever the answer's counts say.
//
// Main path (Update): a server of "transferns" (or the fixed `transfer.addr`) over
// a connection of GGrpcCache. Gray path (UpdateGary) and text values
// (StringUpdate): a connection opened for the call. Every call's deadline is
// `transfer.timeout` seconds, read when the call starts. Every request carries a
// fresh session id and the configured token, which no log line shows.
//
// All functions are safe for concurrent use; the lists passed in are only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "core/config.h"
#include "metrics/metric_value.h"
#include "telvanor3.pb.h"

namespace delivery {

using StringMetricValue = telvanor3::TransferStringRequest::MetricValue;

// The main server address: `transfer.addr` when set, otherwise one random
// instance of "transferns" as "ip:port". Nothing when the name service has none.
std::optional<std::string> MainTransferAddr(const core::GlobalConfig& config);
// One random instance of "transfergray" as "ip:port"; `transfer.addr` plays no part.
std::optional<std::string> GrayTransferAddr();

// Sends `values` to the main service through the transfer pool. `retry` is 0 for
// a first attempt (only then is the request logged). An empty list succeeds
// without a call. On a failed call the server's pooled connections are cleared.
absl::Status Update(const std::vector<metrics::MetricValue>& values, int retry);
// Sends `values` (even none) to the gray service.
absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values);
// Sends values whose Value is a text to the main service.
absl::Status StringUpdate(const std::vector<StringMetricValue>& values);

// Fills the request's values from `values`.
void FillMetricValues(const std::vector<metrics::MetricValue>& values,
                      telvanor3::TransferRequest* request);

// Makes Update and UpdateGary above the process-wide TransferSender, so the
// batcher and the spool re-senders deliver through them. Called once by main.
void InstallTransferClient();

}  // namespace delivery
