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

NoSender no_sender;
std::atomic<TransferSender*> current{&no_sender};

}  // namespace

TransferSender& GetTransferSender() { return *current.load(std::memory_order_acquire); }

void SetTransferSender(TransferSender* sender) {
  current.store(sender ? sender : &no_sender, std::memory_order_release);
}

}  // namespace delivery
