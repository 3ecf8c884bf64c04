// The ZooKeeper C library's own log lines, sent to the agent log instead of
// standard error: its errors and warnings as ERROR and WARN, its INFO lines (about
// ten per connect) at DEBUG, its debug lines not at all. Safe for concurrent use:
// the library calls the callback from its I/O and completion threads.
#pragma once

#include <optional>
#include <string_view>

#include "core/log.h"

namespace naming {

struct ZkLibraryLine {
  core::Level level;
  std::string_view text;  // the message after the library's "@function@line: " prefix
};

// Splits one library line, laid out as
//   <date> <time>,<ms>:<pid>(0x<thread>):ZOO_<LEVEL>@<function>@<line>: <message>
// Nothing for the library's debug lines. A line in another layout is kept whole at
// WARN, so an unexpected message is never lost.
std::optional<ZkLibraryLine> ParseZkLibraryLine(std::string_view line);

// The callback handed to every handle the agent creates (zookeeper_init2).
void ForwardZkLibraryLine(const char* message);

// Sets the library's global level so that its debug lines are not even formatted.
// Called before the first handle is created.
void QuietZkLibrary();

}  // namespace naming
