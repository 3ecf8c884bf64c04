#include "api/commit.h"

// The build system defines AGENT_COMMIT_NO for this file alone, so that a new
// commit recompiles one file.
#ifndef AGENT_COMMIT_NO
#define AGENT_COMMIT_NO "0000000000000000000000000000000000000000"
#endif

namespace api {

std::string_view CommitNo() { return AGENT_COMMIT_NO; }

}  // namespace api
