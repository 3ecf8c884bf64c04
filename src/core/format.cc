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

std::vector<bool> ValueConversions(std::string_view format) {
  std::vector<bool> out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    if (format[i + 1] == '%') {
      ++i;
      continue;
    }
    // Flags, width, precision and length letters come before the conversion letter.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(format[j]) !=
                                    std::string_view::npos) {
      ++j;
    }
    if (j >= format.size()) break;
    out.push_back(format[j] == 'v');
    i = j;
  }
  return out;
}

}  // namespace core
