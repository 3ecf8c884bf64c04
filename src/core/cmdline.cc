/*
 * Parses the agent's command line by hand into a ParseOutcome and derives the default
 * configuration path from the program path; UsageText prints the options with that default.
 */
#include "core/cmdline.h"

#include <filesystem>

#include "fmt/format.h"

namespace core {
namespace {

// Removes the last path element the way a directory name is taken: "a/b/c" -> "a/b",
// "c" -> ".", "/c" -> "/".
std::string Dir(const std::string& path) {
  std::filesystem::path p(path);
  std::string parent = p.parent_path().string();
  if (parent.empty()) return ".";
  return parent;
}

// Accepts only the listed spellings; for any other text it returns false and leaves *out as it
// was.
bool ParseBool(const std::string& text, bool* out) {
  static const char* kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (text == t) return *out = true, true;
  }
  for (const char* f : kFalse) {
    if (text == f) return *out = false, true;
  }
  return false;
}

}  // namespace

std::string DefaultConfigPath(const std::string& argv0, const std::string& cwd) {
  // Traced: "/usr/local/bin/agent" gives "/usr/local" and then "/usr/local/etc/cfg.json".
  // "bin/agent" with cwd "/opt/x" gives ".", then "/opt/x/.", which normalises to "/opt/x/".
  std::string base = Dir(Dir(argv0));
  std::filesystem::path p(base);
  if (p.is_relative()) {
    if (cwd.empty()) return "etc/cfg.json";
    p = std::filesystem::path(cwd) / p;
  }
  std::string clean = p.lexically_normal().string();
  // Drops the separator that lexically_normal leaves after a final ".", as in "/opt/x/", but keeps
  // the root itself, so "/agent" ends as "/etc/cfg.json".
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  if (clean == "/") return "/etc/cfg.json";
  return clean + "/etc/cfg.json";
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args,
                              const std::string& default_config) {
  ParseOutcome outcome;
  outcome.options.config_path = default_config;
  // Marks the outcome as an error and returns a copy, so each failure below ends parsing at once.
  auto fail = [&](std::string error) {
    outcome.kind = ParseOutcome::kError;
    outcome.error = std::move(error);
    return outcome;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option word
    size_t dashes = (arg[1] == '-') ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::string value;
    bool has_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Help wins as soon as it is seen; flags after it are not checked.
    if (name == "h" || name == "help") {
      outcome.kind = ParseOutcome::kHelp;
      return outcome;
    }
    if (name == "v" || name == "u") {
      // A bare -v or -u sets true. "-v false" does not read "false" but stops parsing there, since
      // "false" is not an option.
      bool flag = true;
      if (has_value && !ParseBool(value, &flag)) {
        return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
      }
      (name == "v" ? outcome.options.version : outcome.options.upload) = flag;
      continue;
    }
    if (name == "c" || name == "d") {
      // Without "=", the next word is the value even when it starts with a dash, as in "-c -v".
      if (!has_value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        value = args[++i];
      }
      (name == "c" ? outcome.options.config_path : outcome.options.data) = value;
      continue;
    }
    return fail("flag provided but not defined: -" + name);
  }
  return outcome;
}

std::string UsageText(const std::string& program, const std::string& default_config) {
  return fmt::format(
      "Usage of {}:\n"
      "  -c string\n"
      "    \tconfiguration file, json format (default \"{}\")\n"
      "  -d string\n"
      "    \tpost data\n"
      "  -u\tupload data\n"
      "  -v\tshow version\n",
      program, default_config);
}

}  // namespace core
