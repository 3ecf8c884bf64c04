#include "delivery/transfer_sender.h"

#include <atomic>

namespace delivery {
namespace {

class NoSender final : public TransferSender {
 public:
  absl::Status Update(const std::vector<metrics::MetricValue>&, int) override {
    return absl::UnavailableError("no transfer client");
  }
  absl::Status UpdateGary(const std::vector<metrics::MetricValue>&) override {
    return absl::UnavailableError("no transfer client");
  }
};

// Never destroyed: batcher and re-sender tasks may still call while the process exits.
TransferSender* NoSenderInstance() {
  static TransferSender* sender = new NoSender();
  return sender;
}
// The installed sender; null: none.
std::atomic<TransferSender*> current{nullptr};

}  // namespace

TransferSender& GetTransferSender() {
  TransferSender* s = current.load(std::memory_order_acquire);
  return s ? *s : *NoSenderInstance();
}

void SetTransferSender(TransferSender* sender) {
  current.store(sender, std::memory_order_release);
}

}  // namespace delivery
