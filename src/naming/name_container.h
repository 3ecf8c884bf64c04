// The name container: service instances by short name ("transferns",
// "heartbeatns", "transfergray"), filled from ZooKeeper by the name service and
// read by the connection pools and the transfer client. Lookups do no I/O and take
// only the read lock. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "name_node.pb.h"

namespace naming {

using NameNodeContent = nameservice::NameNodeContent;

inline constexpr char kTransferNs[] = "transferns";
inline constexpr char kHeartbeatNs[] = "heartbeatns";
inline constexpr char kTransferGray[] = "transfergray";

struct Instance {
  std::string ip;
  uint32_t port = 0;
};

class NameContainer {
 public:
  // One instance of `short_name`, picked uniformly at random. Errors: "shortname to
  // zk node empty" (never filled), "shortname length to zk node empty" (no
  // instances), "no full name", "no name node" (each also logged at ERROR).
  absl::StatusOr<Instance> GetName(std::string_view short_name) const;
  // Every instance of `short_name` in the order the server listed them, as copies.
  // Errors: the first two of GetName.
  absl::StatusOr<std::vector<NameNodeContent>> GetNameBatch(std::string_view short_name) const;
  // Replaces the list of `short_name` by `full_names` (instance paths) with their
  // records (same length). Either list empty: the service's list becomes empty.
  void SetNameBatch(const std::string& short_name, const std::vector<std::string>& full_names,
                    const std::vector<std::shared_ptr<const NameNodeContent>>& name_nodes);
  // Adds one instance to the list of `short_name` (duplicates included).
  void SetName(const std::string& short_name, const std::string& full_name,
               std::shared_ptr<const NameNodeContent> nnc);
  // Empties the list of `short_name`, creating its entry if absent.
  void ClearNameValues(const std::string& short_name);
  // A one-line text of the whole container, for the DEBUG lines of the fills.
  std::string Dump() const;

 private:
  mutable std::shared_mutex mu_;
  // Instance path -> record. Entries are added or overwritten, never removed.
  std::map<std::string, std::shared_ptr<const NameNodeContent>, std::less<>> map_nnc_;
  // Short name -> its instance paths, replaced whole.
  std::map<std::string, std::vector<std::string>, std::less<>> map_name_values_;
};

// The process-wide container, empty until the name service fills it.
NameContainer& GetNameContainer();

// GetName on the process-wide container; on error logs it at ERROR and gives nothing.
std::optional<Instance> GetInstance(std::string_view short_name);

}  // namespace naming
