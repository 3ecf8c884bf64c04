/*
 * Turns the C library's log lines into agent log writes: ParseZkLibraryLine picks the level from
 * the first known marker and cuts the prefix, and ForwardZkLibraryLine writes the result only when
 * the agent logger has that level enabled.
 */
#include "naming/zk_library_log.h"

#include <zookeeper/zookeeper.h>

#include <array>
#include <mutex>


namespace naming {
namespace {

struct LevelWord {
  std::string_view marker;
  std::optional<core::Level> level;  // nothing: dropped
};

constexpr std::array<LevelWord, 4> kLevels = {{
    {":ZOO_ERROR@", core::Level::kError},
    {":ZOO_WARN@", core::Level::kWarn},
    {":ZOO_INFO@", core::Level::kDebug},
    {":ZOO_DEBUG@", std::nullopt},
}};

}  // namespace

std::optional<ZkLibraryLine> ParseZkLibraryLine(std::string_view line) {
  // Trailing newlines, carriage returns and spaces go first, so the written line ends with just
  // the one newline added when it is forwarded.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  for (const LevelWord& w : kLevels) {
    const size_t at = line.find(w.marker);
    if (at == std::string_view::npos) continue;
    if (!w.level) return std::nullopt;
    std::string_view rest = line.substr(at + w.marker.size());
    // rest is "<function>@<line>: <message>"
    const size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) rest.remove_prefix(colon + 2);
    return ZkLibraryLine{*w.level, rest};
  }
  return ZkLibraryLine{core::Level::kWarn, line};
}

void ForwardZkLibraryLine(const char* message) {
  if (message == nullptr) return;
  std::optional<ZkLibraryLine> line = ParseZkLibraryLine(message);
  // line->text views into `message`, so it is used before this call returns.
  if (!line || !core::GetLogger().Enabled(line->level)) return;
  core::LogWrite(line->level, "[zk][library] " + std::string(line->text) + "\n");
}

void QuietZkLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { zoo_set_debug_level(ZOO_LOG_LEVEL_INFO); });
}

}  // namespace naming
