// Runs `promtool check metrics` on an exposition text, for the tests of the
// registry and of the /api/metrics handler.
#pragma once

#include <chrono>
#include <string>

#include "core/cmd.h"
#include "support/host_tree.h"

namespace test {

// promtool's exit status and output for `text` (bounded to 30 s).
inline core::CmdResult PromtoolCheck(const std::string& text) {
  HostTree dir;
  dir.Write("/metrics.txt", text);
  core::CmdLine cmd;
  cmd.argv = {"sh", "-c", "promtool check metrics < " + core::ShellQuote(dir.Path("/metrics.txt"))};
  cmd.capture_stderr = true;
  return core::CmdRunWithTimeout(cmd, std::chrono::seconds(30), 0);
}

}  // namespace test
