#include "delivery/transfer_sender.h"

#include "core/seam.h"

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
TransferSender& NoSenderInstance() {
  static TransferSender* sender = new NoSender();
  return *sender;
}
constinit core::Seam<TransferSender> sender_seam(&NoSenderInstance);

}  // namespace

TransferSender& GetTransferSender() { return sender_seam.Get(); }

void SetTransferSender(TransferSender* sender) { sender_seam.Replace(sender); }

}  // namespace delivery
