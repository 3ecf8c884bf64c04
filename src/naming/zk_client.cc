// A ZkClient's life: resolving its servers, starting its session task, closing.
// Reads are in zk_reads.cc, the session task in zk_session_task.cc.
#include "naming/zk_client.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "naming/zk_core.h"

namespace naming {

ZkClient::Core::Core(std::vector<Endpoint> eps, Options opts, int wake)
    : endpoints(std::move(eps)), options(opts), wake_fd(wake) {}

ZkClient::Core::~Core() {
  if (wake_fd >= 0) ::close(wake_fd);
}

ZkClient::ZkClient(std::unique_ptr<Core> core) : core_(std::move(core)) {}

ZkClient::~ZkClient() { Close(); }

absl::StatusOr<std::shared_ptr<ZkClient>> ZkClient::Connect(
    const std::vector<std::string>& servers, std::chrono::milliseconds session_timeout) {
  Options options;
  options.session_timeout = session_timeout;
  return Connect(servers, options);
}

absl::StatusOr<std::shared_ptr<ZkClient>> ZkClient::Connect(const std::vector<std::string>& servers,
                                                            const Options& options) {
  std::vector<Endpoint> endpoints;
  for (const std::string& s : servers) {
    absl::StatusOr<ServerEntry> entry = ParseServerEntry(s);
    // A bad or unresolvable entry returns before the eventfd or the thread exists, so a failed
    // Connect leaves nothing running.
    if (!entry.ok()) return entry.status();
    if (absl::Status st = Resolve(*entry, &endpoints); !st.ok()) return st;
  }
  // Reached for an empty `servers` list, or one whose entries resolved to no address.
  if (endpoints.empty()) return absl::InvalidArgumentError("zk: server list must not be empty");
  // Non-blocking, so the write in Close never stalls; the session task watches this descriptor to
  // break out of a dial.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return absl::InternalError(std::string("eventfd: ") + std::strerror(errno));
  auto core = std::make_unique<Core>(std::move(endpoints), options, wake);
  Core* raw = core.get();
  std::shared_ptr<ZkClient> client(new ZkClient(std::move(core)));
  // The thread holds the raw Core, not the client, so it does not keep the client alive; Close
  // joins it before core_ is destroyed.
  raw->task = std::thread([raw] { raw->Run(); });
  return client;
}

ZkEventQueue& ZkClient::Events() { return core_->events; }

int ZkClient::State() const { return core_->state.load(); }

std::vector<std::string> ZkClient::Servers() const {
  std::vector<std::string> out;
  for (const Endpoint& ep : core_->endpoints) out.push_back(ep.text);
  return out;
}

void ZkClient::Close() {
  if (!core_) return;
  {
    absl::MutexLock lock(&core_->mu);
    core_->stop = true;
  }
  uint64_t one = 1;
  // Wakes a session task waiting on the eventfd; the write's result is not checked because stop is
  // already set.
  [[maybe_unused]] ssize_t n = ::write(core_->wake_fd, &one, sizeof one);
  // Joining is skipped when Close runs on the session thread itself, since a thread cannot join
  // itself; after a join, a later Close finds nothing joinable.
  if (core_->task.joinable() && core_->task.get_id() != std::this_thread::get_id()) {
    core_->task.join();
  }
}

}  // namespace naming
