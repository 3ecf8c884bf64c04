// The name container: service instances by short name ("transferns",
// "heartbeatns", "transfergray"), filled from ZooKeeper and read by the connection
// pools and the transfer client. Safe for concurrent use.
//
// Lookups (GetName, GetNameBatch, GetInstance) do no I/O and take only the read
// lock. The fills (FetchZkName, FetchZkListName) read ZooKeeper without any lock and
// take the write lock only to replace a list. A failed read never clears a list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "naming/name_node.h"

namespace naming {

inline constexpr char kTransferNs[] = "transferns";
inline constexpr char kHeartbeatNs[] = "heartbeatns";
inline constexpr char kTransferGray[] = "transfergray";

struct Instance {
  std::string ip;
  uint32_t port = 0;
};

class ZkWatch;
class WatchChain;

class NameContainer {
 public:
  NameContainer();
  // Ends the container's chains of watches (their pending watches are dropped).
  ~NameContainer();
  NameContainer(const NameContainer&) = delete;
  NameContainer& operator=(const NameContainer&) = delete;

  // One instance of `short_name`, picked uniformly at random. Errors: "shortname to
  // zk node empty" (never filled), "shortname length to zk node empty" (no
  // instances), "no full name" and "no name node" (these two also logged at ERROR).
  // An instance whose record is absent gives "" and 0.
  absl::StatusOr<Instance> GetName(std::string_view short_name) const ABSL_LOCKS_EXCLUDED(mu_);
  // Every instance of `short_name` in the order the server listed them, as copies
  // (an absent record gives an empty one). Errors: the first two of GetName.
  absl::StatusOr<std::vector<NameNodeContent>> GetNameBatch(std::string_view short_name) const
      ABSL_LOCKS_EXCLUDED(mu_);
  // Replaces the list of `short_name` by `full_names` (instance paths) with their
  // records (same length). Either list empty: the service's list becomes empty.
  void SetNameBatch(const std::string& short_name, const std::vector<std::string>& full_names,
                    const std::vector<std::shared_ptr<const NameNodeContent>>& name_nodes)
      ABSL_LOCKS_EXCLUDED(mu_);
  // Adds one instance to the list of `short_name` (duplicates included).
  void SetName(const std::string& short_name, const std::string& full_name,
               std::shared_ptr<const NameNodeContent> nnc) ABSL_LOCKS_EXCLUDED(mu_);
  // Empties the list of `short_name`, creating its entry if absent.
  void ClearNameValues(const std::string& short_name) ABSL_LOCKS_EXCLUDED(mu_);
  // A one-line text of the whole container, for the DEBUG lines of the fills:
  // "{short:[path=ip:port ...] ...}".
  std::string Dump() const ABSL_LOCKS_EXCLUDED(mu_);
  // How many instance records the container holds (for inspection).
  size_t RecordCount() const ABSL_LOCKS_EXCLUDED(mu_);
  // How many services have a chain of watches that has not ended (for inspection).
  size_t LiveWatchChains() const ABSL_LOCKS_EXCLUDED(chains_mu_);

  // Tests only: ends every chain of watches (waiting for a re-read under way) and
  // forgets every list and record, leaving the container as it was when created.
  // The process-wide container is never destroyed, so tests that fill it through
  // the name service start and end with this.
  void ResetForTest() ABSL_LOCKS_EXCLUDED(mu_, chains_mu_);

  // Reads the children of `full_name` through the session layer for `conn_str`,
  // arming a one-shot child watch, decodes each child's record (children that cannot
  // be read or decoded are logged and skipped) and replaces the list of
  // `short_name`. On success starts the service's chain of watches (WatchChain): on
  // the watch event it logs "cat watcher" and reads again the same way, re-arming;
  // a failed re-read ends the chain. Errors: the session layer's, logged.
  absl::Status FetchZkName(const std::string& conn_str, const std::string& short_name,
                           const std::string& full_name) ABSL_LOCKS_EXCLUDED(mu_, chains_mu_);
  // The same read without a watch and without INFO lines.
  absl::Status FetchZkListName(const std::string& conn_str, const std::string& short_name,
                               const std::string& full_name) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  // FetchZkName's read: gives the armed watch.
  absl::StatusOr<std::shared_ptr<ZkWatch>> FetchAndWatch(const std::string& conn_str,
                                                         const std::string& short_name,
                                                         const std::string& full_name)
      ABSL_LOCKS_EXCLUDED(mu_);
  // Stops every chain and waits for their tasks; `closing_` stays set.
  void EndWatchChains() ABSL_LOCKS_EXCLUDED(chains_mu_);

  // Lookups share the lock; only the replacement of a list takes it exclusively.
  mutable absl::Mutex mu_;
  // Instance path -> record. An entry lives while some list holds its path.
  std::map<std::string, std::shared_ptr<const NameNodeContent>, std::less<>> map_nnc_
      ABSL_GUARDED_BY(mu_);
  // Short name -> its instance paths, replaced whole.
  std::map<std::string, std::vector<std::string>, std::less<>> map_name_values_
      ABSL_GUARDED_BY(mu_);

  mutable absl::Mutex chains_mu_;
  bool closing_ ABSL_GUARDED_BY(chains_mu_) = false;
  std::vector<std::unique_ptr<WatchChain>> chains_ ABSL_GUARDED_BY(chains_mu_);
};

// The process-wide container, empty until the name service fills it.
NameContainer& GetNameContainer();

// GetName on the process-wide container; on error logs it at ERROR and gives nothing.
std::optional<Instance> GetInstance(std::string_view short_name);

}  // namespace naming
