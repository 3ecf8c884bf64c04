#include "core/format.h"

namespace core {

std::string NormalizeFormat(std::string_view format) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    out += c;
    if (c != '%' || i + 1 >= format.size()) continue;
    char next = format[i + 1];
    if (next == '%') {
      out += next;
      ++i;
    } else if (next == 'v') {
      out += 's';
      ++i;
    }
  }
  return out;
}

std::vector<bool> ValueVerbs(std::string_view format) {
  std::vector<bool> out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    ++i;
    if (format[i] == '%') continue;
    if (format[i] == 'v') {
      out.push_back(true);
      continue;
    }
    // Flags, width, precision and length letters up to the conversion letter.
    while (i < format.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(format[i]) !=
                                    std::string_view::npos) {
      if (format[i] == '*') out.push_back(false);
      ++i;
    }
    out.push_back(false);
  }
  return out;
}

}  // namespace core
