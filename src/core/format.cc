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

}  // namespace core
