// Small text helpers shared by the parsers. Pure functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {

// Removes ASCII white space at both ends.
std::string_view TrimSpace(std::string_view s);

// Splits at every `sep`; "" gives one empty piece, "a,,b" gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view s, char sep);

// Splits at runs of ASCII white space, dropping empty pieces (like a shell does).
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace core
