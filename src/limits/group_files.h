// File helpers of the control-group code: directory creation and whole-file writes
// as the group files need them. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace limits {

// Creates `dir` and its missing parents with mode 0777 (less the umask). An
// existing directory is success; an existing non-directory is an error.
absl::Status MakeDirs(const std::string& dir);

// Writes `text` to `path`, created with mode 0644 when missing, truncated otherwise.
absl::Status WriteText(const std::string& path, std::string_view text);

}  // namespace limits
