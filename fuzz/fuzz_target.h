// The fuzz targets of the agent's decoders: each takes a buffer of outside bytes
// and feeds it to one pure decoder. All targets live in one binary
// (fuzz_main.cc), which runs the target named by its first argument.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

using TargetFn = void (*)(std::string_view data);

// Adds a target under `name`; called from static initialisers (AGENT_FUZZ_TARGET).
// Always true, so it can initialise a flag.
bool RegisterTarget(const char* name, TargetFn fn);

// Splits `data` at its first line feed: the part before it and the rest. With no
// line feed the whole buffer is the first part. Targets that take two inputs (a
// rule and a message, a release and a text) read them this way.
std::pair<std::string_view, std::string_view> SplitFirstLine(std::string_view data);

// The pieces of `text` between `sep` characters, empty pieces included.
std::vector<std::string_view> SplitOn(std::string_view text, char sep);

}  // namespace fuzz

// AGENT_FUZZ_TARGET(name) { ... uses `data` ... } defines and registers a target.
#define AGENT_FUZZ_TARGET(name)                                     \
  static void FuzzTarget_##name(std::string_view data);             \
  [[maybe_unused]] static const bool kRegistered_##name =           \
      ::fuzz::RegisterTarget(#name, &FuzzTarget_##name);            \
  static void FuzzTarget_##name(std::string_view data)
