// The file-system root under which the host readers read (/proc, /sys, /etc). The
// agent reads under "/"; tests point the readers at trees under tests/fixtures/.
// Pure functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace host {

inline constexpr std::string_view kDefaultRoot = "/";

// `path` (absolute, e.g. "/proc/stat") under `root`: the path itself for "" or "/",
// otherwise root without its trailing "/" followed by the path.
std::string HostPath(std::string_view root, std::string_view path);

}  // namespace host
