// Readers of the system-wide open-file figures: /proc/sys/fs/file-nr (handles in
// use), /proc/sys/fs/file-max (kernel limit) and the "* hard nofile N" rule of
// /etc/security/limits.conf. Safe for concurrent use.
//
// limits.conf rule recognised (exactly four words, so a trailing comment or a rule
// for a named user is not):  "*" "hard" "nofile" limit
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace host {

inline constexpr int kFirstLineMode = 0;
inline constexpr int kLimitsRuleMode = 1;

// The error value for a limits file without a usable rule (commented out, absent,
// or no file at all), recognised with IsLimitUnable.
const absl::Status& LimitUnable();
bool IsLimitUnable(const absl::Status& status);

// The words of the first line of `text` (mode 0) or of its first open-file rule
// (mode 1). Errors: "bad mode" for another mode or for mode 0 on an empty text;
// LimitUnable() when mode 1 finds no rule.
absl::StatusOr<std::vector<std::string>> ParseSysOpenFileStat(std::string_view text, int mode);

// Reads `path` (already under the reader's root) and applies ParseSysOpenFileStat.
// In mode 1 a file that does not exist gives LimitUnable(), as a file without the
// rule does. Errors: the read error, or the parse errors above.
absl::StatusOr<std::vector<std::string>> getSysOpenFileStat(const std::string& path, int mode);

}  // namespace host
