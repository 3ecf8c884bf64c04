// File helpers of the control-group code: directory creation and whole-file writes
// as the group files need them. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace limits {

// Writes `text` to `path`, created with mode 0644 when missing, truncated otherwise.
// A write the kernel refuses for the moment (EBUSY, e.g. a group that still holds
// processes) gives an Unavailable error; other failures an Internal one. Both carry
// "<op> <path>: <errno text>".
absl::Status WriteText(const std::string& path, std::string_view text);

}  // namespace limits
