// Where the tests find the source tree (fixtures, example configurations) and the
// build tree (the built binaries). Resolved at run time, so that no checkout path is
// compiled into a test and objects can be shared between checkouts.
#pragma once

#include <string>
#include <string_view>

namespace test {

// The directory of the running test binary: the build tree.
const std::string& BinaryDir();
// The source tree: $AGENT_SOURCE_DIR when set, else the source directory recorded in
// the build tree's CMakeCache.txt. Aborts the test binary when neither is found.
const std::string& SourceDir();
// The root of a fixture tree under tests/fixtures/.
std::string FixtureRoot(std::string_view name);

}  // namespace test
