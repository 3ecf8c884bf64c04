// The two "create" gauge families of the connection pools: how many connections
// each pool has opened since start, under one label value per family. Exposed as
// transfer_connections_create{connections="TransferCreate"} and
// heartbeat_connections_create{connections="HbsCreate"}. Safe for concurrent use.
#pragma once

#include "absl/status/status.h"
#include "metrics/gauge.h"
#include "metrics/registry.h"

namespace delivery {

inline constexpr char kTransferCreateLabel[] = "TransferCreate";
inline constexpr char kHbsCreateLabel[] = "HbsCreate";

// Set by Update to TransferCreateGrpcConnections.
metrics::GaugeVec& TransferConnCreateNums();
// Set by the heartbeat client to its count of pooled connections opened.
metrics::GaugeVec& HbsConnCreateNums();

// Registers both families; done at start beside the host gauges.
absl::Status RegisterConnGauges(metrics::Registry& registry);

}  // namespace delivery
