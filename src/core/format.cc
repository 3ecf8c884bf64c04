/*
 * Renders printf-style formats with the fmt library's printf engine and joins argument text with
 * blanks. VSprintf first rewrites "%v" to "%s" with NormalizeFormat. It then uses ValueConversions
 * to find the arguments that belong to a "%v" and turns those into text through FormatArg::Text,
 * so the engine receives a string. Other arguments go in with their own kind.
 */
#include "core/format.h"

#include <fmt/args.h>
#include <fmt/format.h>
#include <fmt/printf.h>

namespace core {

std::string FormatArg::Text() const {
  switch (kind_) {
    case Kind::kBool:
      return as_bool() ? "true" : "false";
    case Kind::kChar:
      // A character is kept in the integer slot of num_.
      return std::string(1, static_cast<char>(num_.i));
    case Kind::kInt:
      return fmt::format("{}", num_.i);
    case Kind::kUint:
      return fmt::format("{}", num_.u);
    case Kind::kDouble:
      return fmt::format("{}", num_.d);
    case Kind::kText:
      break;
  }
  return std::string(text());
}

std::string VSprintf(std::string_view format, std::span<const FormatArg> args) {
  std::string normalized = NormalizeFormat(format);
  const std::vector<bool> as_text = ValueConversions(format);
  try {
    fmt::dynamic_format_arg_store<fmt::printf_context> store;
    for (size_t i = 0; i < args.size(); ++i) {
      const FormatArg& arg = args[i];
      // Arguments past the last conversion skip this lookup and keep their kind. Sprintf("%v", 5)
      // pushes the text "5" for the "%s" that "%v" became.
      if (i < as_text.size() && as_text[i]) {
        store.push_back(arg.Text());
        continue;
      }
      switch (arg.kind()) {
        case FormatArg::Kind::kBool:
          store.push_back(arg.as_bool());
          break;
        case FormatArg::Kind::kChar:
          store.push_back(static_cast<char>(arg.as_int()));
          break;
        case FormatArg::Kind::kInt:
          store.push_back(arg.as_int());
          break;
        case FormatArg::Kind::kUint:
          store.push_back(arg.as_uint());
          break;
        case FormatArg::Kind::kDouble:
          store.push_back(arg.as_double());
          break;
        case FormatArg::Kind::kText:
          store.push_back(std::string(arg.text()));
          break;
      }
    }
    return fmt::vsprintf(fmt::string_view(normalized),
                         fmt::basic_format_args<fmt::printf_context>(store));
  } catch (const std::exception&) {
    // Any exception the engine throws ends here; the format returned is the rewritten one, so a
    // "%v" in it appears as "%s".
    return normalized + "%!(BADFORMAT)";
  }
}

std::string VJoinBlank(std::span<const FormatArg> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    // Text kinds are appended straight from their view, skipping the copy that Text() makes.
    if (args[i].kind() == FormatArg::Kind::kText) {
      out += args[i].text();
    } else {
      out += args[i].Text();
    }
  }
  return out;
}

std::string NormalizeFormat(std::string_view format) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    out += c;
    if (c != '%' || i + 1 >= format.size()) continue;
    char next = format[i + 1];
    // A "%%" pair is copied whole so the character after it is not read as a conversion: "%%v"
    // stays "%%v".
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
    // A '%' as the last character starts no conversion and adds no entry.
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    if (format[i + 1] == '%') {
      ++i;
      continue;
    }
    // Flags, width, precision and length letters come before the conversion letter.
    size_t j = i + 1;
    // For "%5.2f %v" this loop passes "5.2" and records false for 'f', then true for 'v', giving
    // {false, true}.
    while (j < format.size() &&
           std::string_view("-+ #0123456789.*hlLqjzt").find(format[j]) != std::string_view::npos) {
      ++j;
    }
    // A format that ends in the middle of a specification, such as "%5", stops the scan without an
    // entry for it.
    if (j >= format.size()) break;
    out.push_back(format[j] == 'v');
    i = j;
  }
  return out;
}

}  // namespace core
