// Finds processes by their full command line, as `pgrep -f <text>` does for a text
// without regular-expression characters: every process of <root>/proc whose command
// line contains the text. Pure matching plus reads under a root; safe for
// concurrent use.
//
// The command line matched is /proc/<pid>/cmdline with its trailing NUL bytes
// dropped and every other NUL or line feed read as a blank; a process whose file is
// empty (a kernel thread, a zombie) is matched by "[" comm "]", comm being the
// command name of /proc/<pid>/stat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace host {

// The text a process is matched by, from its cmdline bytes and its command name.
std::string FullCommandLine(std::string_view cmdline_bytes, std::string_view comm);

// The ids, ascending, of the processes whose FullCommandLine contains `text`. A
// process that ends while it is read is skipped. Errors: <root>/proc cannot be
// listed, or a process file cannot be read for another reason than its end.
absl::StatusOr<std::vector<int32_t>> FindByFullCommand(std::string_view root,
                                                       std::string_view text);

}  // namespace host
