// The agent's name service: which ZooKeeper node each service short name stands for
// (`zookeeperName`), the first fill of the name container at start-up and its
// re-read every 300 seconds.
//
// Start-up calls InitNameService() once from the main thread, right after the agent
// log is set up; everything else here is safe for concurrent use.
#pragma once

#include <map>
#include <string>

#include "core/config.h"
#include "naming/name_container.h"

namespace naming {

// Short name -> ZooKeeper path of the service node.
using NameTable = std::map<std::string, std::string>;

// "heartbeatns" -> heartbeat.ns and "transferns" -> transfer.ns, always (even when
// empty); "transfergray" -> transfer.gray only when that is not empty.
NameTable BuildZookeeperName(const core::GlobalConfig& config);

// The table built by InitNameService() (empty before it ran). It never changes
// afterwards.
NameTable zookeeperName();

// Agent side: builds zookeeperName from the configuration in use, fills the
// process-wide container with watches (returns once every short name was tried),
// then starts the refresh task: every 300 s (through core::SleepFor, ending when the
// process stops) a re-read without watches, with the `zk` text configured at that
// moment.
void InitNameService();

// Tests only: waits for the refresh task of InitNameService() to end, forgets
// zookeeperName and resets the process-wide container (NameContainer::ResetForTest),
// so that InitNameService() runs again as at start-up. The caller first makes the
// task's pause return false (a test clock's Stop), or this waits for the pause.
void ResetNameServiceForTest();

// First fill: for each entry up to three FetchZkName attempts with 100 ms pauses
// and their ERROR lines, then a DEBUG dump of the container.
void InitNameService(const std::string& zk_server, const NameTable& name_lst,
                     NameContainer& container = GetNameContainer());
// Refill without watches: one FetchZkListName per entry, then a DEBUG dump.
void InitListNameService(const std::string& zk_server, const NameTable& name_lst,
                         NameContainer& container = GetNameContainer());

void updateNames(NameContainer& container, const std::string& zk_server, const NameTable& name_lst);
void updateListNames(NameContainer& container, const std::string& zk_server,
                     const NameTable& name_lst);

}  // namespace naming
