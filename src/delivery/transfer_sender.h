// The seam between the senders of batches (the batcher and the spool re-senders)
// and the transfer client. The agent installs the transfer client at start; tests
// install fakes that fail or record. Implementations are safe for concurrent use.
#pragma once

#include <vector>

#include "absl/status/status.h"
#include "metrics/metric_value.h"

namespace delivery {

class TransferSender {
 public:
  virtual ~TransferSender() = default;
  // The main path: OK when a transfer server took the batch. `retry` is 0 for the
  // first attempt.
  virtual absl::Status Update(const std::vector<metrics::MetricValue>& values, int retry) = 0;
  // The gray path: OK when a gray transfer server took the batch.
  virtual absl::Status UpdateGary(const std::vector<metrics::MetricValue>& values) = 0;
};

// The sender in use. Until one is installed every call fails with "no transfer
// client".
TransferSender& GetTransferSender();
// Installs `sender` (not owned; it must outlive every caller). Null uninstalls.
void SetTransferSender(TransferSender* sender);

}  // namespace delivery
