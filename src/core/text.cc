/*
 * Trims and splits text at ASCII white space or a separator, returning views into the caller's
 * string, so the results live only as long as that string does.
 */
#include "core/text.h"

namespace core {
namespace {
constexpr std::string_view kSpace = " \t\n\r\v\f";
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  // For "  ab ", b is 2 and e is 3, giving "ab".
  return s.substr(b, e - b + 1);
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t pos = s.find(sep);
    out.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    // A trailing separator leaves an empty remainder, so "a," gives "a" and "".
    s.remove_prefix(pos + 1);
  }
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    i = s.find_first_not_of(kSpace, i);
    if (i == std::string_view::npos) return out;
    size_t j = s.find_first_of(kSpace, i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return out;
    i = j;
  }
}

}  // namespace core
