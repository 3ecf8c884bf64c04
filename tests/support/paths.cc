/*
 * Locates the build tree from the running executable's /proc/self/exe link, and the source tree
 * from an environment variable or the build tree's CMakeCache.txt. Each is computed once, on first
 * call, and cached in a function-local static.
 */
#include "support/paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test {

const std::string& BinaryDir() {
  static const std::string dir = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the current directory is taken as the build tree.
    return ec ? std::string(".") : exe.parent_path().string();
  }();
  return dir;
}

const std::string& SourceDir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("AGENT_SOURCE_DIR"); env && *env) return std::string(env);
    std::ifstream cache(BinaryDir() + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
      // Keeps the text after the key, e.g. "CMAKE_HOME_DIRECTORY:INTERNAL=/src/agent" gives
      // "/src/agent".
      if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    std::fprintf(stderr,
                 "test: source tree not found (no %s/CMakeCache.txt, no AGENT_SOURCE_DIR)\n",
                 BinaryDir().c_str());
    std::abort();
  }();
  return dir;
}

std::string FixtureRoot(std::string_view name) {
  return SourceDir() + "/tests/fixtures/" + std::string(name);
}

}  // namespace test
