// Text formatting for log lines and messages: printf-style formats as the agent's
// messages are written ("%s", "%d", "%02d", "%v"), rendered through fmt.
// Safe for concurrent use.
#pragma once

#include <fmt/args.h>
#include <fmt/format.h>
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace core {

// Rewrites "%v" (a value's default text form) to "%s". "%%" is kept as it is.
std::string NormalizeFormat(std::string_view format);

// For each conversion of `format` in order (after "%%" pairs are skipped), whether
// it is "%v". fmt's printf refuses "%s" for numbers, so the arguments of "%v" are
// turned into their text before formatting.
std::vector<bool> ValueConversions(std::string_view format);

// Arguments as fmt's printf takes them: numbers, characters and C strings pass
// through; every other type becomes its default text form.
template <typename T>
decltype(auto) PrintfArg(const T& v) {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, std::string_view> || std::is_pointer_v<T> ||
                std::is_array_v<T>) {
    return (v);
  } else {
    return fmt::format("{}", v);
  }
}

// Renders `format` printf-style; "%v" prints any argument's default text form
// (numbers as 5 and 2.5, booleans as true). A format that does not fit its
// arguments never throws: the result is the format followed by "%!(BADFORMAT)".
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::string normalized = NormalizeFormat(format);
  const std::vector<bool> as_text = ValueConversions(format);
  try {
    fmt::dynamic_format_arg_store<fmt::printf_context> store;
    size_t index = 0;
    auto push = [&](const auto& arg) {
      if (index < as_text.size() && as_text[index]) {
        store.push_back(fmt::format("{}", arg));
      } else {
        store.push_back(PrintfArg(arg));
      }
      ++index;
    };
    (push(args), ...);
    return fmt::vsprintf(fmt::string_view(normalized),
                         fmt::basic_format_args<fmt::printf_context>(store));
  } catch (const std::exception&) {
    return normalized + "%!(BADFORMAT)";
  }
}

// Joins the default text forms of `args` with single blanks ("a b c").
template <typename... Args>
std::string JoinBlank(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += fmt::format("{}", args), first = false), ...);
  return out;
}

}  // namespace core

// abseil's own string_view (a distinct type in this abseil build) prints as text.
#if !defined(ABSL_USES_STD_STRING_VIEW)
template <>
struct fmt::formatter<absl::string_view> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(absl::string_view s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(s.data(), s.size()), ctx);
  }
};
#endif

// An error's default text form is its message.
template <>
struct fmt::formatter<absl::Status> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const absl::Status& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(
        std::string_view(s.message().data(), s.message().size()), ctx);
  }
};

// A list's default text form is "[a b c]".
template <typename T>
struct fmt::formatter<std::vector<T>> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const std::vector<T>& v, Ctx& ctx) const {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      out += fmt::format("{}", v[i]);
    }
    out += ']';
    return fmt::formatter<std::string_view>::format(out, ctx);
  }
};
