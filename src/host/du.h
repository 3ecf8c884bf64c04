// Apparent size of a directory tree, as `du -b <dir>` totals it: the sizes of the
// directory itself and of every file, directory and symbolic link below it (the
// link's own size; links are not followed), each inode counted once however many
// hard links lead to it. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace host {

// The total in bytes. Errors: "lstat <path>: <errno text>", "open <path>: ..." or
// "readdir <path>: ..." of the first entry that cannot be read (du then fails too);
// an entry removed while it is walked is no error.
absl::StatusOr<uint64_t> ApparentSize(const std::string& path);

}  // namespace host
