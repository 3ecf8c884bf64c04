// The agent's command line: -c, -v, -u, -d with one or two dashes, a text value
// either as the next word or after "=", flags optionally as -v=true / -v=false.
// Parsing stops at the first word that is not an option, or after "--".
#pragma once

#include <string>
#include <vector>

namespace core {

inline constexpr char kVersion[] = "2.4.7";

struct CommandLine {
  std::string config_path;  // -c
  bool version = false;     // -v
  bool upload = false;      // -u
  std::string data;         // -d
};

struct ParseOutcome {
  enum Kind { kRun, kHelp, kError } kind = kRun;
  CommandLine options;
  std::string error;  // for kError: e.g. "flag provided but not defined: -x"
};

// The configuration path used without -c: the program path (`argv0`) loses its
// last two elements, is made absolute against `cwd`, and gets "/etc/cfg.json";
// "etc/cfg.json" when that cannot be formed.
std::string DefaultConfigPath(const std::string& argv0, const std::string& cwd);

// Parses `args` (without the program name). `default_config` is -c's default.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args,
                              const std::string& default_config);

// The usage text: "Usage of <program>:" and one entry per option.
std::string UsageText(const std::string& program, const std::string& default_config);

}  // namespace core
